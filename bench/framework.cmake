# framework_bench: the frame thread's posted completions per second, post to
# delivery time, and timer lateness under a flood of completions.
zembra_bench(framework_bench
  SOURCES framework_bench.cpp
  LIBS framework_core)
