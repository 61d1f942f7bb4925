# shell_client_bench: the file-manager extensions' path-state queries
# through their client against the engine's socket server (100,000 nodes),
# beside a bare SOCK_SEQPACKET echo of the same messages in the same run.
zembra_bench(shell_client_bench
  SOURCES shell_client_bench.cpp
  LIBS shell_core plexa_core)
