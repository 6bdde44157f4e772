// Contract assertions: on only in builds configured with RAVLON_DEBUG_ASSERTS,
// where a violation aborts; otherwise they cost nothing and the operation goes
// on to return the result it documents.
#pragma once

#if defined(RAVLON_DEBUG_ASSERTS)
#include <cassert>
#define RAVLON_DEBUG_ASSERT(condition) assert(condition)
#else
#define RAVLON_DEBUG_ASSERT(condition) static_cast<void>(sizeof(!(condition)))
#endif
