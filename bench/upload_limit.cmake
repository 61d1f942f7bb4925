# The upload limit against the test cloud on loopback: the measured rate of
# the upload pipeline beside the limit set. It stands on the cloud test
# fixtures (a gtest fixture), so it runs its benchmarks from inside one test
# and has a main of its own.
add_executable(upload_limit_bench upload_limit_bench.cpp)
set_target_properties(upload_limit_bench PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_compile_definitions(upload_limit_bench PRIVATE
  ZEMBRA_BIN_DIR_DEFAULT="${ZEMBRA_BIN_DIR}")
target_link_libraries(upload_limit_bench PRIVATE plexa_core
  plexa_test_kit cloud_server_testing test_kit OpenSSL::Crypto
  benchmark::benchmark GTest::gtest Threads::Threads)
add_dependencies(upload_limit_bench install_folder)
zembra_process_allocator(upload_limit_bench)
