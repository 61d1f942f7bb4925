# A 1 GiB cloud file through the engine, the download manager plugin and the
# block dispatcher (the real host in the bench's process) against the test
# cloud on loopback, beside curl fetching the same file over as many
# connections in the same run.
zembra_bench(large_download_bench
  SOURCES large_download_bench.cpp
  LIBS plexa_host_core e2e_kit)
target_compile_definitions(large_download_bench PRIVATE
  ZEMBRA_BIN_DIR_DEFAULT="${ZEMBRA_BIN_DIR}")
add_dependencies(large_download_bench install_folder)
