// The kernel as a plain core module for wasm-interp --run-all-exports: one
// export, `run`, taking nothing. ROUNDS is given when it is built; it is read
// through a volatile so the kernel can't be folded away.
#include "kernel.h"

static volatile unsigned rounds = ROUNDS;

__attribute__((export_name("run"))) unsigned run(void) { return kernel(rounds); }
