// The fuzz programs run the library's short pacing pauses (the legacy
// exchange's 2 and 5 milliseconds, small put_Data delays) at once: with them a
// single legacy timeout costs most of a second and the fuzzer would spend its
// time asleep. Longer sleeps (libFuzzer's own threads) still sleep.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining) {
    if (request != nullptr && request->tv_sec == 0 && request->tv_nsec <= 50'000'000) return 0;
    return static_cast<int>(syscall(SYS_nanosleep, request, remaining));
}
