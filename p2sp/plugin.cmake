# The plugin entry and its environment, the download service and the task
# object with its controller seam, and the task's sub-task.
target_sources(peerfetch_core PRIVATE
  CDownloadLibPlugin.cpp
  CP2sSubTask.cpp
  CP2spDownload.cpp
  CP2spTask.cpp
  correct_error_manager.cpp
  dispatcher_bridge.cpp
  frame_call.cpp
  p2sp_task_event_handler.cpp
  socket_manager.cpp
)
# The entry over a test host, the service on a temporary folder, and the
# task with a recording controller on a manual frame; the sub-task over
# scripted pipes.
zembra_test(p2sp_plugin_test
  SOURCES plugin_test.cpp sub_task_test.cpp task_controller_test.cpp
          task_test.cpp
  LIBS peerfetch_core dll_factory plugin_test_kit)
