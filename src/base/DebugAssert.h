// Contract assertions: on only in builds configured with RAVLON_DEBUG_ASSERTS,
// where a violation reports itself and aborts (whatever NDEBUG says);
// otherwise they cost nothing and the operation goes on to return the result
// it documents.
#pragma once

#if defined(RAVLON_DEBUG_ASSERTS)
#include <cstdio>
#include <cstdlib>
#define RAVLON_DEBUG_ASSERT(condition)                                                         \
    ((condition) ? static_cast<void>(0)                                                        \
                 : (std::fprintf(stderr, "%s:%d: contract violated: %s\n", __FILE__, __LINE__, \
                                 #condition),                                                  \
                    std::abort()))
#else
#define RAVLON_DEBUG_ASSERT(condition) static_cast<void>(sizeof(!(condition)))
#endif
