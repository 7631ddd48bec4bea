// input_bounds.h: how much text an input may stand for. Both readers refuse an input whose
// names, each counted for every entry that names it, come to more than this: a compiler or
// a linker shares a name among a few entries, while thousands of entries naming one long
// name would let a small file make an output of any size.
#pragma once
#include <cstdint>

constexpr uint64_t INPUT_TEXTS_PER_BYTE = 8;
constexpr uint64_t INPUT_TEXTS_SLACK = uint64_t(1) << 20;

inline uint64_t input_texts_allowed(uint32_t file_size)
{
    return uint64_t(file_size) * INPUT_TEXTS_PER_BYTE + INPUT_TEXTS_SLACK;
}
