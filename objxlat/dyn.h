// dyn.h: growable array of fixed-size elements, zero-filled, never shrinking.
// Growing may move the storage: element pointers are valid only until the next growth.
#pragma once
#include <cstdint>
#include <vector>

struct dyn_array {
    uint16_t elem_size = 0;      // bytes per element
    uint16_t grow_step = 0;      // elements added beyond a request when growing
    uint32_t capacity = 0;       // elements for which storage exists
    uint32_t count = 0;          // elements in use
    std::vector<uint8_t> items;  // capacity * elem_size bytes, zero beyond count
};

bool dyn_init(dyn_array* a, uint16_t elem_size, uint16_t grow_step);
uint32_t dyn_count(const dyn_array* a);
uint8_t* dyn_at(dyn_array* a, uint32_t index);
uint8_t* dyn_last(dyn_array* a);
bool dyn_reserve(dyn_array* a, uint32_t n);
uint8_t* dyn_append(dyn_array* a, uint32_t n);
uint8_t* dyn_take_reserved(dyn_array* a, uint32_t n);
// Sets storage aside for n elements in all, so that growing up to n moves nothing;
// capacity and count stay as they are. Storage never touched costs the process no
// memory, so a generous guess is cheap. False when it can't be had (nothing changes).
bool dyn_expect(dyn_array* a, uint32_t n);
