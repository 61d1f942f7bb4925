# stat_service_bench: records handed to the statistics service from four
# threads beside a mutex-guarded vector append, and a 10 MB store file read
# as records beside reading its lines. It stands on the manual frame of the
# tests, so it is built when the test kits are.
if(TARGET frame_env_test_kit)
  zembra_bench(stat_service_bench
    SOURCES stat_service_bench.cpp
    LIBS stat_core frame_env_test_kit host_ctdata)
endif()
