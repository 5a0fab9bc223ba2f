// The kernel as a tool component: tools "short" and "long" run it and answer
// with its result in decimal.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel.h"

// Volatile makes the compiler load the count at each call, so the kernel's result can't be worked
// out at build time.
static volatile unsigned short_rounds = SHORT_ROUNDS;
static volatile unsigned long_rounds = LONG_ROUNDS;
// The return area both exports hand back, laid out for 4-byte pointers: `describe` fills a pointer
// at 0 and a length at 4, while `call` puts a tag at 0, the pointer at 4 and the length at 8,
// twelve bytes in all. Being static it outlives the return, and the next call of either export
// overwrites it.
static char ret[12];
// The longest result, "4294967295", takes 10 characters and a terminator, so `snprintf` never cuts
// it.
static char answer[16];

__attribute__((export_name("cabi_realloc"))) void* cabi_realloc(void* old, size_t old_size, size_t align, size_t size) {
  (void)old_size;
  (void)align;
  return realloc(old, size);
}

__attribute__((export_name("marrowby:tool/tools@0.1.0#describe"))) char* describe(void) {
  static const char text[] =
      "[{\"name\":\"short\",\"description\":\"The short kernel\",\"inputSchema\":{\"type\":\"object\"}},"
      "{\"name\":\"long\",\"description\":\"The long kernel\",\"inputSchema\":{\"type\":\"object\"}}]";
  *(const char**)ret = text;
  *(size_t*)(ret + 4) = sizeof text - 1;
  return ret;
}

__attribute__((export_name("marrowby:tool/tools@0.1.0#call"))) char* call(char* name, size_t name_size, char* args,
                                                                          size_t args_size) {
  (void)args;
  (void)args_size;
  // The name comes with a length, so that is compared first and `memcmp` reads just four bytes.
  // Any name but "long" runs the short kernel.
  const int is_long = name_size == 4 && memcmp(name, "long", 4) == 0;
  const int length = snprintf(answer, sizeof answer, "%u", kernel(is_long ? long_rounds : short_rounds));
  ret[0] = 0;  // ok
  *(char**)(ret + 4) = answer;
  *(size_t*)(ret + 8) = (size_t)length;
  return ret;
}
