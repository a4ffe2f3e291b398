#pragma once
// How long tests wait for what must come. Every wait ends as soon as the
// event that proves its state comes, so these only bound a hang: they are
// far beyond what any load on a busy or small machine makes a working build
// take.

#include <chrono>

namespace support {

// One wait for one event or state.
inline constexpr std::chrono::seconds kHangDeadline{120};

// One whole test (several waits in a row), for the catch-all timer.
inline constexpr unsigned kTestCatchAllSeconds = 900;

// The shell's page-start limit in tests (its own is 10 s): a page that is
// only slow on a busy machine is not taken for stuck and loaded again, and a
// stuck one is still loaded again well before a test gives up on it.
inline constexpr std::chrono::seconds kPageStartLimit{60};

}  // namespace support
