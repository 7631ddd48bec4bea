// dyn.cpp: the growable array behind every table of the COFF image. Storage grows in
// steps of grow_step beyond the request and is zero-filled when obtained, so an element
// handed out is all zeros; nothing is ever removed.
#include "dyn.h"

#include <cstddef>
#include <new>

#include "hostfs.h"

bool dyn_init(dyn_array* a, uint16_t elem_size, uint16_t grow_step)
{
    if (!a)
        return false;
    a->elem_size = elem_size;
    a->grow_step = grow_step;
    a->capacity = 0;
    a->count = 0;
    a->items.clear();
    a->items.shrink_to_fit();
    return true;
}

bool dyn_grow(dyn_array* a, uint32_t n)
{
    uint64_t capacity = uint64_t(a->capacity) + a->grow_step + n;
    if (capacity > UINT32_MAX)
        return false;
    try {
        // resize zero-fills the new elements, and keeps the old ones.
        a->items.resize(size_t(capacity) * a->elem_size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    a->capacity = uint32_t(capacity);
    return true;
}

bool dyn_expect(dyn_array* a, uint32_t n)
{
    if (!a)
        return false;
    try {
        host_optional_memory optional;      // only a guess: growing works without it
        a->items.reserve(size_t(n) * a->elem_size);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}
