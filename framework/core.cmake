# The frame thread: operations, handlers, timers and the I/O manager.
target_sources(framework_core PRIVATE
  CAsynFrame.cpp
  CAsynFrame_messages.cpp
  CAsynIoDevice.cpp
  CAsynIoOperation.cpp
  CSpeedLimit.cpp
  asyn_io_handler.cpp
  asyn_io_manager.cpp
  asyn_io_operation.cpp
  frame_settings.cpp
  timer_manager.cpp
  wait_objects_thread.cpp
)
zembra_test(framework_core_test
  SOURCES timer_manager_test.cpp asyn_io_manager_test.cpp
          CAsynIoDevice_test.cpp CSpeedLimit_test.cpp
          CAsynFrame_test.cpp wait_objects_thread_test.cpp
  LIBS framework_core)
