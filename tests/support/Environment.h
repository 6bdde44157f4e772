// Setting and clearing environment variables in a test, on POSIX and on
// Windows (which has neither setenv nor unsetenv).
#pragma once

#include <cstdlib>

namespace Korvane::Ravlon::testing {

// Sets `name` to `value`, or removes it when `value` is null.
inline void setEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value != nullptr ? value : "");  // an empty value removes it
#else
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
#endif
}

}  // namespace Korvane::Ravlon::testing
