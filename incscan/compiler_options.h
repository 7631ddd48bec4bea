// compiler_options.h: the compiler's options whose value is the next word. A leaf:
// the option reader asks it about the words inside an option bracket.
#pragma once
#include <string_view>

// Whether the compiler takes the word after this option as its value ("-o", "-include",
// "-isystem", ...). The word must be the option alone: "-isystemdir" is not one.
bool compiler_option_takes_next_word(std::string_view word);
