#pragma once
#include <cstdint>

// Monotonic clocks and exact short waits. Waits sleep on the high-resolution clock and
// spin only the last few tens of microseconds, so they are exact without burning a core.
namespace clk {

int64_t NowUs();        // monotonic microseconds
int32_t MsClock();      // monotonic milliseconds, wraps like a tick counter
void WaitUs(int64_t us);  // returns no earlier than `us` microseconds after the call
void WaitUntilUs(int64_t deadlineUs);
void SleepUs(int64_t us);  // at least `us`, sleeping only (may end a little later)

}  // namespace clk
