// dyn.cpp: placeholder until the growable array lands.
#include "dyn.h"

bool dyn_init(dyn_array*, uint16_t, uint16_t) { return false; }
uint32_t dyn_count(const dyn_array* a) { return a ? a->count : 0; }
uint8_t* dyn_at(dyn_array*, uint32_t) { return nullptr; }
uint8_t* dyn_last(dyn_array*) { return nullptr; }
bool dyn_reserve(dyn_array*, uint32_t) { return false; }
uint8_t* dyn_append(dyn_array*, uint32_t) { return nullptr; }
uint8_t* dyn_take_reserved(dyn_array*, uint32_t) { return nullptr; }
