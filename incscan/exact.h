// exact.h: the run of the exact mode (-x): the compiler asked once, then each source
// preprocessed as the compiler would, its dependencies written by the shared writer.
#pragma once
#include "options.h"

struct dependency_writer;

// Sets up the exact engine from the settings (asking the compiler); false: the run
// cannot go on (message written). Called before the Makefile is touched.
struct exact_run;
exact_run* exact_start(run_settings& settings);
// Scans every source and writes its dependency lines through w.
void exact_scan_all(exact_run* run, const run_settings& settings, dependency_writer& w);
