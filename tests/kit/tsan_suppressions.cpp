// ThreadSanitizer's suppressions, built into the programs of the
// ThreadSanitizer tree that load leveldb. Only an outside library's internals
// belong here: leveldb publishes memtable entries with atomics the tool cannot
// see (the library is not instrumented), so its copy of a new entry and a
// concurrent reader's comparison look like a race, although leveldb allows
// reads beside a writer. Our own code's races are fixed, never listed here.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libleveldb.so\n";
}
