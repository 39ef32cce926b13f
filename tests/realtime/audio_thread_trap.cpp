/*
 * Counts heap calls made while a thread is marked as the audio thread, by defining the C
 * allocation functions here and forwarding each one to glibc's own entry points after a check. An
 * AudioThread sets a thread-local flag. `check` reads that flag, and every hit goes through
 * `caught` into a shared counter that `take_violations` reads and clears. Sanitizer builds leave
 * out the replacements, and `armed` reports false.
 */
#include "audio_thread_trap.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace realtime_trap {
namespace {

// Per thread, so allocations made on unmarked threads never reach the counter.
thread_local bool on_audio_thread = false;
std::atomic<std::size_t> violations{0};

}  // namespace

// Where every caught allocation passes: a place for a debugger's
// breakpoint ("break realtime_trap::caught") to show who allocated.
[[gnu::noinline]] void caught() { violations.fetch_add(1, std::memory_order_relaxed); }

inline void check() {
    if (on_audio_thread) caught();
}

// Exchange reads and zeroes the counter in one step, so no hit between the two is lost.
std::size_t take_violations() { return violations.exchange(0); }

AudioThread::AudioThread() { on_audio_thread = true; }
AudioThread::~AudioThread() { on_audio_thread = false; }

}  // namespace realtime_trap

#if defined(KESTREL_RTSAN) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

bool realtime_trap::armed() { return false; }

#else

bool realtime_trap::armed() { return true; }

// glibc's own allocator, under the names it exports for exactly this use.
extern "C" {
void* __libc_malloc(std::size_t);
void __libc_free(void*);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t n) {
    realtime_trap::check();
    return __libc_malloc(n);
}
void free(void* p) {
    // Freeing a null pointer does nothing, so it is not counted.
    if (p) realtime_trap::check();
    __libc_free(p);
}
void* calloc(std::size_t n, std::size_t size) {
    realtime_trap::check();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
    realtime_trap::check();
    return __libc_realloc(p, n);
}
void* memalign(std::size_t align, std::size_t n) {
    realtime_trap::check();
    return __libc_memalign(align, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) {
    realtime_trap::check();
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, std::size_t align, std::size_t n) {
    realtime_trap::check();
    void* p = __libc_memalign(align, n);
    // A failure is reported through the return value, and *out is left untouched.
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}

#endif
