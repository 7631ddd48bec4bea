// dyn.h: growable array of fixed-size elements, zero-filled, never shrinking.
// Growing may move the storage: element pointers are valid only until the next growth.
#pragma once
#include <cstddef>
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
// Sets storage aside for n elements in all, so that growing up to n moves nothing;
// capacity and count stay as they are. Storage never touched costs the process no
// memory, so a generous guess is cheap. False when it can't be had (nothing changes).
bool dyn_expect(dyn_array* a, uint32_t n);
// Grows the storage for n more elements than count; dyn_reserve's slow path.
bool dyn_grow(dyn_array* a, uint32_t n);

// The rest is inline: the COFF image calls these for every entry it appends.

// A single append or reservation asks for no more than this many elements.
constexpr uint32_t DYN_REQUEST_MAX = 65535;

inline uint32_t dyn_count(const dyn_array* a) { return a ? a->count : 0; }

inline uint8_t* dyn_at(dyn_array* a, uint32_t index)
{
    if (!a || index >= a->count) return nullptr;
    return a->items.data() + size_t(index) * a->elem_size;
}

inline uint8_t* dyn_last(dyn_array* a)
{
    if (!a || a->count == 0) return nullptr;
    return dyn_at(a, a->count - 1);
}

inline bool dyn_reserve(dyn_array* a, uint32_t n)
{
    if (!a || n > DYN_REQUEST_MAX) return false;
    if (uint64_t(a->count) + n <= a->capacity) return true;
    return dyn_grow(a, n);
}

inline uint8_t* dyn_take_reserved(dyn_array* a, uint32_t n)
{
    // Taking more than was reserved would hand out bytes past the storage.
    if (!a || a->capacity == 0 || uint64_t(a->count) + n > a->capacity) return nullptr;
    uint8_t* first = a->items.data() + size_t(a->count) * a->elem_size;
    a->count += n;
    return first;
}

inline uint8_t* dyn_append(dyn_array* a, uint32_t n)
{
    if (!dyn_reserve(a, n)) return nullptr;
    return dyn_take_reserved(a, n);
}
