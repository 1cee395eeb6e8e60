#pragma once

// Thread-safety annotations: clang's -Wthread-safety checks at compile time
// that guarded state is touched only with its lock held. Other compilers
// see nothing (the macros expand to nothing).

#if defined(__clang__)
#define VELMORA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELMORA_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks.
#define VELMORA_CAPABILITY(name) VELMORA_THREAD_ANNOTATION(capability(name))
// On a class: an object that takes a lock for its lifetime (or gives it up).
#define VELMORA_SCOPED_CAPABILITY VELMORA_THREAD_ANNOTATION(scoped_lockable)
// On a field: read and written only with the lock held.
#define VELMORA_GUARDED_BY(lock) VELMORA_THREAD_ANNOTATION(guarded_by(lock))
// On a function: its caller holds the locks.
#define VELMORA_REQUIRES(...) VELMORA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// On a function: it takes the locks itself, so its caller must not hold them.
#define VELMORA_EXCLUDES(...) VELMORA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: it takes (or gives up) the locks and returns holding them
// (or not).
#define VELMORA_ACQUIRE(...) VELMORA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VELMORA_RELEASE(...) VELMORA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// On a function: when it returns, the analysis counts the lock as held (for
// a lock that the analysis cannot name at the place it was taken).
#define VELMORA_ASSERT_CAPABILITY(lock) VELMORA_THREAD_ANNOTATION(assert_capability(lock))
