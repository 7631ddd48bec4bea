// pp_expr.h: the exact mode's #if evaluator: intmax_t/uintmax_t arithmetic with the
// usual conversions, character constants as the compiler reads them, defined,
// __has_include and the __has_* feature tests, over tokens pulled from the expander.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pp_macro.h"

struct pp_if_context {
    bool char_unsigned = false;     // plain char (and so '\377') is unsigned
    bool wchar_unsigned = false;
    bool cplusplus = false;         // C++: true and false are 1 and 0
    bool has_include_always = false;   // clang looks a name up where its value cannot matter too
    // name as written between the quotes or brackets; angled; #include_next's search.
    std::function<bool(std::string_view name, bool angled, bool next)> has_include;
    // The value of __has_attribute(x) and the like; false: cannot be answered (message set).
    std::function<bool(pp_builtin which, std::string_view name, long long& value,
                       std::string& message)> has_feature;
};

// Evaluates the tokens of an #if or #elif line; false with `message` when the line is in
// error (the condition then counts as false, as the compiler takes it).
bool pp_eval_if(pp_expander& x, const pp_token* first, size_t n, const pp_if_context& c,
                bool& result, std::string& message);

// Reads an #include operand (a header name, a string, or macros that give one) into its
// name; false with message when it is not one.
// A name written as it is also gives its id (from the lexer); 0 otherwise.
bool pp_include_operand(pp_expander& x, const pp_token* first, size_t n, std::string& name,
                        bool& angled, uint32_t& name_id, std::string& message);
