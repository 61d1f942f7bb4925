# The test kit every engine test stands on (engine/test/: the plugins' manual
# frame and test host with the engine's stand-ins); its own test runs with
# the core's (engine_ground_test).
if(ZEMBRA_TEST_KITS)
  target_sources(plexa_test_kit PRIVATE
    test/frame_env.cpp
  )
endif()
