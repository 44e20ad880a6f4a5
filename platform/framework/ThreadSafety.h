#pragma once

// Clang's thread-safety annotations: with -Wthread-safety, clang checks that
// every access to a field marked GUARDED_BY(m) holds m. Other compilers see nothing.
#if defined(__clang__)
#define KALMOOR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KALMOOR_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) KALMOOR_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY KALMOOR_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(mutex) KALMOOR_THREAD_ANNOTATION(guarded_by(mutex))
#define REQUIRES(...) KALMOOR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KALMOOR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) KALMOOR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KALMOOR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
