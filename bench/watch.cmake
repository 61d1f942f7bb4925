# Local changes while the engine runs: the folder watcher's pace from a
# write to the cloud, a burst of new files, its idle cost and its memory
# beside the engine without it (docs/scan.md).
zembra_bench(watch_bench
  SOURCES watch_bench.cpp
  LIBS plexa_core plexa_host_core e2e_kit)
target_compile_definitions(watch_bench PRIVATE
  ZEMBRA_BIN_DIR_DEFAULT="${ZEMBRA_BIN_DIR}")
add_dependencies(watch_bench surfload framework stashwell tallomark plexa
  cloud_server)
