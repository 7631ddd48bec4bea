/*
 * Hands the command line to coffinfo_main and returns its status.
 */
#include "driver.h"

int main(int argc, char** argv) { return coffinfo_main(argc, argv); }
