/*
 * Hands the command line to objxlat_main, whose result becomes the exit status.
 */
#include "driver.h"

int main(int argc, char** argv) { return objxlat_main(argc, argv); }
