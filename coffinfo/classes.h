// classes.h: the storage classes and section kinds the checks and the listing name.
// Private to coffinfo's own files, so it never meets the writer's names in one unit.
#pragma once
#include <cstdint>

constexpr uint8_t C_EXT = 2, C_STAT = 3, C_STRTAG = 10, C_UNTAG = 12, C_ENTAG = 15, C_FIELD = 18,
                  C_BLOCK = 100,
                  C_FCN = 101, C_EOS = 102, C_FILE = 103;
constexpr uint32_t STYP_TEXT = 0x20, STYP_BSS = 0x80;

inline bool is_tag_class(uint8_t c) { return c == C_STRTAG || c == C_UNTAG || c == C_ENTAG; }
