# shell_pipe_bench: path-state queries over the engine's socket for the
# file-manager extensions, beside the overlay tree's lookup alone.
zembra_bench(shell_pipe_bench
  SOURCES shell_pipe_bench.cpp
  LIBS plexa_core)
