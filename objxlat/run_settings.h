// run_settings.h: what one run was asked for, chosen by the driver from its options and
// the input, and handed to the input walks, the parser and the conversion.
#pragma once
#include <cstdio>

enum input_reader { READ_ANY, READ_STABS, READ_DWARF };

struct run_settings {
    // objxlat -x, and every DWARF input: parse and convert what compilers write beyond the
    // classic walk (cross references, negative enumerators, parameters, functions without
    // an end entry), skipping an entry that still can't be parsed.
    bool extended = false;
    FILE* out = stdout;                 // the run's messages
    input_reader reader = READ_ANY;     // --stabs, --dwarf; else the stabs when there are any
};
