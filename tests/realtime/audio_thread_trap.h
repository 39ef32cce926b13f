#pragma once
// A trap for allocations on the audio thread. The test binary replaces the C
// allocator; while a thread is marked as the audio thread, every malloc,
// free, calloc, realloc or aligned allocation it makes is counted. The
// replacement sits in the executable, so it also catches allocations made
// inside a plug-in library opened with dlopen (the plug-in's own C++ runtime
// allocates through the C allocator it finds first, which is this one).
#include <cstddef>

namespace realtime_trap {

// Counts and clears the allocations seen on marked threads.
std::size_t take_violations();
// True when this binary carries the allocator replacement (a sanitizer
// build uses its own allocator and the sanitizer's checks instead).
bool armed();

// Marks the current thread as the audio thread for its lifetime.
class AudioThread {
public:
    AudioThread();
    ~AudioThread();
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;
};

}  // namespace realtime_trap
