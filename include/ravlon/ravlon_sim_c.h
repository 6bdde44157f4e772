/* The simulated adapter through the C interface (library ravlon_sim): a
 * program installs it as the process's default USB access layer, and every
 * server made by ravlon_create afterwards talks to the simulated board. */
#ifndef RAVLON_RAVLON_SIM_C_H
#define RAVLON_RAVLON_SIM_C_H

#include "ravlon/ravlon_c.h"

#if defined(_WIN32)
#if defined(RAVLON_SIM_BUILDING)
#define RAVLON_SIM_C_API __declspec(dllexport)
#else
#define RAVLON_SIM_C_API __declspec(dllimport)
#endif
#else
#define RAVLON_SIM_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Installs a simulated HID adapter with the default board (board_text null)
 * or the board board_text describes (the board file format). A board that
 * does not parse installs nothing and returns RAVLON_FAILED; error, when not
 * null, then receives "line N: message", cut to error_capacity - 1 bytes and
 * terminated. */
RAVLON_SIM_C_API ravlon_status ravlon_sim_install(const char* board_text, char* error,
                                                  size_t error_capacity);

/* Gives the default layer back to the real adapters. */
RAVLON_SIM_C_API void ravlon_sim_uninstall(void);

#ifdef __cplusplus
}
#endif

#endif /* RAVLON_RAVLON_SIM_C_H */
