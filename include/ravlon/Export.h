// RAVLON_API marks what the shared library exports. Everything else is built
// with hidden visibility, so internal classes and helpers never become part of
// the library's binary interface.
#pragma once

#if defined(_WIN32)
#if defined(RAVLON_BUILDING_LIBRARY)
#define RAVLON_API __declspec(dllexport)
#else
#define RAVLON_API __declspec(dllimport)
#endif
#else
#define RAVLON_API __attribute__((visibility("default")))
#endif
