# The engine's idle cost and the memory it holds once a folder is up to date,
# after the first sync and after a restart (docs/scale.md).
zembra_bench(idle_bench
  SOURCES idle_bench.cpp
  LIBS plexa_core plexa_host_core e2e_kit)
target_compile_definitions(idle_bench PRIVATE
  ZEMBRA_BIN_DIR_DEFAULT="${ZEMBRA_BIN_DIR}")
add_dependencies(idle_bench install_folder)
