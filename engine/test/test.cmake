# The test kit every engine test stands on (engine/test/: a manual frame and
# a host of the tests' own); its own test runs with the core's
# (engine_ground_test).
if(ZEMBRA_TEST_KITS)
  target_sources(plexa_test_kit PRIVATE
    test/frame_env.cpp
    test/manual_frame.cpp
  )
endif()
