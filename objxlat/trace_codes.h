// trace_codes.h: the location codes the routines of the stab parser and of the conversion
// push on their trace stacks. A reported error number is 16 x a code + an error code, so a
// code must name one routine: the table below fails the build when two are equal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>

// The stab parser.
constexpr uint16_t LOC_PARSE_STAB_ENTRY = 826;
constexpr uint16_t LOC_READ_DECIMAL = 293;
constexpr uint16_t LOC_READ_BOUND = 316;
constexpr uint16_t LOC_READ_NAME = 374;
constexpr uint16_t LOC_READ_DESCRIPTOR = 387;
constexpr uint16_t LOC_READ_NAME_AND_DESCRIPTOR = 403;
constexpr uint16_t LOC_READ_RANGE = 416;
constexpr uint16_t LOC_READ_SIZE_ATTRIBUTE = 440;
constexpr uint16_t LOC_PARSE_MEMBERS = 462;
constexpr uint16_t LOC_PARSE_ENUMERATORS = 507;
constexpr uint16_t LOC_PARSE_ARRAY = 535;
constexpr uint16_t LOC_PARSE_TYPE_DEF = 563;
constexpr uint16_t LOC_PARSE_CROSS_REFERENCE = 598; // extended mode only
constexpr uint16_t LOC_PARSE_CLASS_SYMBOL = 678;
constexpr uint16_t LOC_PARSE_FUNCTION = 707;
constexpr uint16_t LOC_PARSE_SOURCE_FILE = 744;
constexpr uint16_t LOC_PARSE_SUB_SOURCE = 765;
constexpr uint16_t LOC_PARSE_MARKER = 781;
constexpr uint16_t LOC_PARSE_ELF_SYMBOL = 796;

// Types and auxiliary entries of the conversion.
constexpr uint16_t LOC_AUX_TAG = 249;
constexpr uint16_t LOC_AUX_ARRAY = 264;
constexpr uint16_t LOC_AUX_FUNCTION = 288;
constexpr uint16_t LOC_TYPE_WORD = 335;
constexpr uint16_t LOC_EMIT_SYMBOL = 421;
constexpr uint16_t LOC_EMIT_MEMBERS = 438;
constexpr uint16_t LOC_EMIT_AGGREGATE = 454;

// The conversion.
constexpr uint16_t LOC_RESOLVE_SOURCE = 125;
constexpr uint16_t LOC_EMIT_FILE = 166;
constexpr uint16_t LOC_SOURCE_FILE = 192;
constexpr uint16_t LOC_SUB_SOURCE = 217;
constexpr uint16_t LOC_BEGIN_INCLUDE = 230;
constexpr uint16_t LOC_END_INCLUDE = 236;
constexpr uint16_t LOC_LOCAL_SYMBOL = 508;
constexpr uint16_t LOC_FUNCTION = 542;
constexpr uint16_t LOC_LINE = 564;
constexpr uint16_t LOC_FUNCTION_END = 579;
constexpr uint16_t LOC_GLOBAL = 618;
constexpr uint16_t LOC_STATIC = 631;
constexpr uint16_t LOC_REGISTER = 646;
constexpr uint16_t LOC_PARAMETER = 654; // extended mode only
constexpr uint16_t LOC_LOCAL_STATIC = 662;
constexpr uint16_t LOC_BEGIN_BLOCK = 679;
constexpr uint16_t LOC_END_BLOCK = 702;
constexpr uint16_t LOC_ELF_SYMBOL = 722;
constexpr uint16_t LOC_UNKNOWN = 729;
constexpr uint16_t LOC_STABS_TO_COFF = 782;

constexpr uint16_t TRACE_CODES[] = {
    LOC_PARSE_STAB_ENTRY, LOC_READ_DECIMAL, LOC_READ_BOUND, LOC_READ_NAME, LOC_READ_DESCRIPTOR,
    LOC_READ_NAME_AND_DESCRIPTOR, LOC_READ_RANGE, LOC_READ_SIZE_ATTRIBUTE, LOC_PARSE_MEMBERS,
    LOC_PARSE_ENUMERATORS, LOC_PARSE_ARRAY, LOC_PARSE_TYPE_DEF, LOC_PARSE_CROSS_REFERENCE,
    LOC_PARSE_CLASS_SYMBOL, LOC_PARSE_FUNCTION, LOC_PARSE_SOURCE_FILE, LOC_PARSE_SUB_SOURCE,
    LOC_PARSE_MARKER, LOC_PARSE_ELF_SYMBOL, LOC_AUX_TAG, LOC_AUX_ARRAY, LOC_AUX_FUNCTION,
    LOC_TYPE_WORD, LOC_EMIT_SYMBOL, LOC_EMIT_MEMBERS, LOC_EMIT_AGGREGATE, LOC_RESOLVE_SOURCE,
    LOC_EMIT_FILE, LOC_SOURCE_FILE, LOC_SUB_SOURCE, LOC_BEGIN_INCLUDE, LOC_END_INCLUDE,
    LOC_LOCAL_SYMBOL, LOC_FUNCTION, LOC_LINE, LOC_FUNCTION_END, LOC_GLOBAL, LOC_STATIC,
    LOC_REGISTER, LOC_PARAMETER, LOC_LOCAL_STATIC, LOC_BEGIN_BLOCK, LOC_END_BLOCK,
    LOC_ELF_SYMBOL, LOC_UNKNOWN, LOC_STABS_TO_COFF,
};

constexpr bool trace_codes_unique()
{
    for (size_t i = 0; i < std::size(TRACE_CODES); i++)
        for (size_t j = i + 1; j < std::size(TRACE_CODES); j++)
            if (TRACE_CODES[i] == TRACE_CODES[j]) return false;
    return true;
}
static_assert(trace_codes_unique(), "every location code names one routine");
