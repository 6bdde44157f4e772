// Marks the simulator's public API. The simulator library is built with
// hidden symbols, so only what carries this macro is exported from it.
#pragma once

#if defined(_WIN32)
#if defined(RAVLON_SIM_BUILDING)
#define RAVLON_SIM_API __declspec(dllexport)
#else
#define RAVLON_SIM_API __declspec(dllimport)
#endif
#else
#define RAVLON_SIM_API __attribute__((visibility("default")))
#endif
