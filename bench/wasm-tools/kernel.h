// The benchmark's compute kernel, shared word for word by the core module and
// the tool component: integer hashing over a small table, no imports.
#ifndef BENCH_KERNEL_H
#define BENCH_KERNEL_H

// Rounds of the two kernels: the short one is over in well under a
// millisecond, the long one takes about two seconds in the interpreter.
#define SHORT_ROUNDS 2000u
#define LONG_ROUNDS 5000000u

static unsigned table[1024];

__attribute__((noinline)) static unsigned kernel(unsigned rounds) {
  unsigned h = 2166136261u;
  for (unsigned i = 0; i < rounds; ++i) {
    h = (h ^ i) * 16777619u;
    table[h & 1023u] += h;
    h ^= table[(h >> 10) & 1023u];
  }
  return h;
}

#endif
