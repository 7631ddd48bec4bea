// dyn.cpp: the growable array behind every table of the COFF image. Storage grows in
// steps of grow_step beyond the request and is zero-filled when obtained, so an element
// handed out is all zeros; nothing is ever removed.
#include "dyn.h"

#include <cstddef>
#include <new>

// A single append or reservation asks for no more than this many elements.
constexpr uint32_t DYN_REQUEST_MAX = 65535;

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

uint32_t dyn_count(const dyn_array* a) { return a ? a->count : 0; }

uint8_t* dyn_at(dyn_array* a, uint32_t index)
{
    if (!a || index >= a->count)
        return nullptr;
    return a->items.data() + size_t(index) * a->elem_size;
}

uint8_t* dyn_last(dyn_array* a)
{
    if (!a || a->count == 0)
        return nullptr;
    return dyn_at(a, a->count - 1);
}

bool dyn_reserve(dyn_array* a, uint32_t n)
{
    if (!a || n > DYN_REQUEST_MAX)
        return false;
    if (uint64_t(a->count) + n <= a->capacity)
        return true;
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

uint8_t* dyn_append(dyn_array* a, uint32_t n)
{
    if (!dyn_reserve(a, n))
        return nullptr;
    return dyn_take_reserved(a, n);
}

bool dyn_expect(dyn_array* a, uint32_t n)
{
    if (!a)
        return false;
    try {
        a->items.reserve(size_t(n) * a->elem_size);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

uint8_t* dyn_take_reserved(dyn_array* a, uint32_t n)
{
    // Taking more than was reserved would hand out bytes past the storage.
    if (!a || a->capacity == 0 || uint64_t(a->count) + n > a->capacity)
        return nullptr;
    uint8_t* first = a->items.data() + size_t(a->count) * a->elem_size;
    a->count += n;
    return first;
}
