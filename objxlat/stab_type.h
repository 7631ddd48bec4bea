// stab_type.h: the type-descriptor routines, for the entry parser above them.
#pragma once
#include <cstdint>

#include "stab_parser.h"

// Nested type descriptors (members and arrays holding definitions) recurse; a
// damaged text can nest as deep as it is long. Real programs stay far below this.
constexpr int MAX_TYPE_NESTING = 1000;

void parse_type_def(stab_parser& p, dbase_entry* entry);
void parse_members(stab_parser& p, dbase_entry* aggregate);
void parse_enumerators(stab_parser& p, dbase_entry* enumeration, entry_ref* value);
void parse_array(stab_parser& p, dbase_entry* entry, entry_ref* element);
uint16_t read_range(stab_parser& p);
uint16_t read_size_attribute(stab_parser& p);
uint64_t read_bound(stab_parser& p, char terminator);
