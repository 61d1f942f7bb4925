# The engine tests stand on the test kit's manual frame and host
# (tests/kit/frame_env.h); engine/test/ keeps the engine's names for them
# and the engine's own stand-ins.
if(ZEMBRA_TESTS)
  target_link_libraries(plexa_test_kit PUBLIC frame_test_kit)
endif()
