// pp_facts.h: what the exact mode asks the compiler, once per run: its predefined
// macros and include search list for the flags in use ("CC <flags> -E -dM -v -x c
// /dev/null"), and, in one batch when a condition first needs them, the answers to
// __has_attribute, __has_builtin and the like ("CC <flags> -E -P -x c <query file>").
#pragma once
#include <signal.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

struct pp_facts {
    std::string compiler = "cc";
    std::string language = "c";              // what the queries say they give: "c" or "c++"
    bool clang = false;                      // the compiler said it is clang (-undef hides __clang__)
    std::vector<std::string> flags;          // the words that change the answers
    std::string predefined;                  // "#define" lines, as the compiler prints them
    std::vector<std::string> quote_dirs;     // -iquote
    std::vector<std::string> bracket_dirs;   // -I, -isystem, the system dirs, -idirafter
    std::vector<bool> bracket_system;        // whether each bracket dir is a system dir
    std::map<std::pair<int, std::string>, long long> features;   // (kind, name) -> value
    sigset_t child_mask{};                   // the compiler's signal mask: the run's at its start
    bool child_mask_known = false;
};

// Runs the compiler for the macros and the search list; false with message on failure.
// user_dirs are the -I directories given, which the compiler lists first and which are
// not system directories.
bool pp_query_compiler(pp_facts& f, const std::vector<std::string>& user_dirs,
                       std::string& message);

// Asks the compiler the feature tests not answered yet (kind: the __has_* spelling's
// index in pp_feature_names), in one run.
bool pp_query_features(pp_facts& f, const std::vector<std::pair<int, std::string>>& tests,
                       std::string& message);

// __has_attribute, __has_cpp_attribute, ..., in the order of pp_builtin from B_HAS_ATTRIBUTE.
constexpr int PP_FEATURE_TESTS = 10;
extern const char* const pp_feature_names[PP_FEATURE_TESTS];
