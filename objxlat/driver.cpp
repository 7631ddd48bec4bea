// driver.cpp: placeholder until the converter driver lands.
#include "driver.h"

int objxlat_main(int, char**) { return 0; }
