# The engine's worker threads, process singletons, analytics record holder,
# typed values and its event and information centres; the engine tests stand
# on the test kit's manual frame and host (tests/kit/frame_env.h).
target_sources(plexa_core PRIVATE
  ct_data.cpp
  daily_event_gate.cpp
  event_center.cpp
  info_center.cpp
  info_data.cpp
  io_thread.cpp
  worker_threads.cpp
)
target_link_libraries(plexa_core PUBLIC dll_factory platform)

if(ZEMBRA_TESTS)
  target_link_libraries(plexa_test_kit PUBLIC frame_test_kit)
endif()
zembra_test(engine_ground_test
  SOURCES
    engine_singleton_test.cpp
    event_center_test.cpp
    info_center_test.cpp
    info_data_test.cpp
    worker_threads_test.cpp
  LIBS plexa_test_kit)
# Analytics records come from the real host (surfload.so), whose records the
# holder shares rather than copies.
zembra_test(engine_ct_data_test
  SOURCES ct_data_test.cpp
  LIBS plexa_test_kit
  DEPENDS surfload framework stashwell tallomark)
