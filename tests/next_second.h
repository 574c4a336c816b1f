// For tests of limits that the relay counts in whole seconds of the
// monotonic clock.
#pragma once

#include <chrono>
#include <ctime>
#include <thread>

inline std::time_t whole_monotonic_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

// Returns just after the monotonic clock has moved on to a new second, so
// that limits counted in its whole seconds fall at known moments after the
// return.
inline void wait_for_the_next_second()
{
    const std::time_t now = whole_monotonic_seconds();
    while (whole_monotonic_seconds() == now)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
