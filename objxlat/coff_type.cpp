// coff_type.cpp: placeholder until COFF type words and auxiliary entries land.
#include "coff_type.h"
