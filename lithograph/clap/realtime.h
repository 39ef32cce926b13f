#pragma once
// Marks the functions the host calls on its audio thread. In the
// RealtimeSanitizer build they become real-time contexts, and the sanitizer
// reports any allocation, lock or blocking system call made inside them.
#if defined(KESTREL_RTSAN) && defined(__clang__)
#define LITHOGRAPH_NONBLOCKING [[clang::nonblocking]]
#else
#define LITHOGRAPH_NONBLOCKING
#endif
