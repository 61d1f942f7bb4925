# The first sync and the restart of a large tree of small files through the
# whole engine against the test cloud, beside find and a plain hashing loop
# (docs/scale.md).
find_package(nlohmann_json 3 REQUIRED)
zembra_bench(scale_bench
  SOURCES scale_bench.cpp
  LIBS plexa_core plexa_host_core e2e_kit OpenSSL::Crypto
    nlohmann_json::nlohmann_json)
target_compile_definitions(scale_bench PRIVATE
  ZEMBRA_BIN_DIR_DEFAULT="${ZEMBRA_BIN_DIR}")
add_dependencies(scale_bench install_folder)
