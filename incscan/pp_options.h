// pp_options.h: the words of the option brackets read as the compiler reads them, for
// the exact mode: which reach the compiler's queries, which name -include and -imacros
// files, and which are the values of options written as two words.
#pragma once
#include <string>
#include <vector>

#include "pp_engine.h"

// Fills c from the words; the indexes of the words that were taken as the value of the
// option before them go to `values` (they are no source files).
void pp_read_words(const std::vector<std::string>& words, pp_config& c, std::vector<size_t>& values);
// Whether gcc compiles a source of that name as C++ (by its extension).
bool pp_cplusplus_source(const std::string& name);
// Sets what the queries ask and how files are read for C or C++, from the -std= read.
void pp_set_language(pp_config& c, bool cplusplus);
