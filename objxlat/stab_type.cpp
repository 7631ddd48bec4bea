// stab_type.cpp: placeholder until the type-descriptor parser lands.
#include "stab_parser.h"
