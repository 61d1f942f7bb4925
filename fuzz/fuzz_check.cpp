/*
 * Prints a failed check's location and text to stderr, then aborts.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_input.h"

void fuzz_check_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}
