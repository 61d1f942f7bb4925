# The upload pipeline against the test cloud on loopback. It stands on the
# cloud test fixtures (a gtest fixture), so it runs its benchmarks from
# inside one test and has a main of its own.
add_executable(upload_pipeline_bench upload_pipeline_bench.cpp)
set_target_properties(upload_pipeline_bench PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_compile_definitions(upload_pipeline_bench PRIVATE
  ZEMBRA_BIN_DIR_DEFAULT="${ZEMBRA_BIN_DIR}")
target_link_libraries(upload_pipeline_bench PRIVATE plexa_core
  plexa_test_kit cloud_server_testing test_kit OpenSSL::Crypto
  benchmark::benchmark GTest::gtest Threads::Threads)
add_dependencies(upload_pipeline_bench install_folder)
zembra_process_allocator(upload_pipeline_bench)
