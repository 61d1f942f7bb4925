# The first sync of a folder each way, the engine through its host against
# the test cloud on loopback.
zembra_bench(first_sync_bench
  SOURCES first_sync_bench.cpp
  LIBS plexa_host_core e2e_kit)
target_compile_definitions(first_sync_bench PRIVATE
  ZEMBRA_BIN_DIR_DEFAULT="${ZEMBRA_BIN_DIR}")
add_dependencies(first_sync_bench install_folder)
