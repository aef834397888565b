// Keeps a floor or a counted function out of line, so the compiler cannot fold it into
// the loop that calls it any more than it can the manager's own calls.
#ifndef BENCH_BENCH_NOINLINE_H_
#define BENCH_BENCH_NOINLINE_H_

#if defined(__GNUC__)
#define BENCH_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define BENCH_NOINLINE __declspec(noinline)
#else
#define BENCH_NOINLINE
#endif

#endif  // BENCH_BENCH_NOINLINE_H_
