// RAVLON_API marks what the shared library exports. Everything else is built
// with hidden visibility, so internal classes and helpers never become part of
// the library's binary interface. On Windows, code linked with the library's
// objects directly (a static archive) defines RAVLON_STATIC: nothing is then
// imported from a DLL.
#pragma once

#if defined(_WIN32) && defined(RAVLON_STATIC)
#define RAVLON_API
#elif defined(_WIN32)
#if defined(RAVLON_BUILDING_LIBRARY)
#define RAVLON_API __declspec(dllexport)
#else
#define RAVLON_API __declspec(dllimport)
#endif
#else
#define RAVLON_API __attribute__((visibility("default")))
#endif
