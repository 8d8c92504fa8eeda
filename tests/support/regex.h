// <regex> for the tests. GCC's ASan build warns of uninitialized members
// inside libstdc++'s own regex automaton (its std::function moves); the
// warning is that header's, so it is silenced for that header alone.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
