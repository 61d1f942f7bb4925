# The frame thread (framework/core/): operations, handlers, timers and the I/O
# manager.
target_sources(framework_core PRIVATE
  core/CAsynFrame.cpp
  core/CAsynFrame_messages.cpp
  core/CAsynIoDevice.cpp
  core/CAsynIoOperation.cpp
  core/CSpeedLimit.cpp
  core/asyn_io_handler.cpp
  core/asyn_io_manager.cpp
  core/asyn_io_operation.cpp
  core/frame_settings.cpp
  core/timer_manager.cpp
  core/wait_objects_thread.cpp
)
zembra_test(framework_core_test
  SOURCES core/timer_manager_test.cpp core/asyn_io_manager_test.cpp
          core/CAsynIoDevice_test.cpp core/CSpeedLimit_test.cpp
          core/CAsynFrame_test.cpp core/wait_objects_thread_test.cpp
  LIBS framework_core)
