// Lock contracts the compiler checks: clang's thread safety analysis (-Wthread-safety)
// reads these attributes and reports a guarded member touched without its mutex, a
// function called without the mutex it requires or with one it excludes, and a lock
// left held at the end of a function. Other compilers see nothing.
#ifndef SERVICE_LOCKS_THREAD_ANNOTATIONS_H_
#define SERVICE_LOCKS_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define SERVICE_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define SERVICE_THREAD_ATTRIBUTE(x)
#endif

// A class whose objects are locks.
#define CAPABILITY(name) SERVICE_THREAD_ATTRIBUTE(capability(name))
// A class whose objects hold a lock for their own lifetime.
#define SCOPED_CAPABILITY SERVICE_THREAD_ATTRIBUTE(scoped_lockable)
// A member read and written only with the mutex held.
#define GUARDED_BY(mutex) SERVICE_THREAD_ATTRIBUTE(guarded_by(mutex))
// A pointer member whose target is read and written only with the mutex held.
#define PT_GUARDED_BY(mutex) SERVICE_THREAD_ATTRIBUTE(pt_guarded_by(mutex))
// Mutexes that are taken, when both are, in this order.
#define ACQUIRED_BEFORE(...) SERVICE_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) SERVICE_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
// A function called only with the mutexes held.
#define REQUIRES(...) SERVICE_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// A function never called with the mutexes held (it takes them itself, or calls code
// that must not run under them).
#define EXCLUDES(...) SERVICE_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// A function that takes, lets go of, or tries to take the mutexes.
#define ACQUIRE(...) SERVICE_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) SERVICE_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) SERVICE_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
// A function that returns only when the calling thread holds the mutex.
#define ASSERT_CAPABILITY(mutex) SERVICE_THREAD_ATTRIBUTE(assert_capability(mutex))
// A function that hands out the mutex that guards something.
#define RETURN_CAPABILITY(mutex) SERVICE_THREAD_ATTRIBUTE(lock_returned(mutex))
// A function the analysis leaves alone; each use says why it is safe.
#define NO_THREAD_SAFETY_ANALYSIS SERVICE_THREAD_ATTRIBUTE(no_thread_safety_analysis)

#endif  // SERVICE_LOCKS_THREAD_ANNOTATIONS_H_
