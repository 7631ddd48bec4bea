// driver.h: the converter's main routine.
#pragma once

int objxlat_main(int argc, char** argv);
