// format.h: printf-style formatting into a std::string, for the reader's reasons and
// the listing's lines.
#pragma once
#include <string>

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
