// LeakSanitizer's suppressions, built into every test program of the
// sanitizer tree (zembra_test). Only an outside library's internals belong
// here: Fontconfig keeps its caches for the process's life, so a test that
// draws text (Qt's font database) would have them reported at exit. Programs
// that never load the library are not affected. Our own leaks are fixed,
// never listed here. Weak, so that a program with suppressions of its own
// (a group that zembra_test builds alone) links with its own.
extern "C" __attribute__((weak, visibility("default"))) const char*
__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
