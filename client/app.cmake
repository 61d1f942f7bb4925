# Named threads and posting by identifier, the process object, the path keys
# and the pump that runs the UI thread's loop inside Qt's.
target_sources(tavsync_core PRIVATE
  app/ui_message_pump.cpp
  app/zembra_paths.cpp
  app/zembra_process.cpp
  app/zembra_thread.cpp
)
zembra_test(client_app_test
  SOURCES
    app/zembra_paths_test.cpp
    app/zembra_process_test.cpp
    app/zembra_thread_test.cpp
  LIBS tavsync_core)
# The UI loop under Qt, without a display.
zembra_test(client_ui_loop_test
  SOURCES app/ui_message_pump_test.cpp
  LIBS tavsync_core Qt6::Widgets
  ENV QT_QPA_PLATFORM=offscreen)
