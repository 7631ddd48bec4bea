/*
 * Hands the command line to incscan_main, whose result becomes the exit status.
 */
#include "driver.h"

int main(int argc, char** argv) { return incscan_main(argc, argv); }
