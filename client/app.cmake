# The entry and shut-down, the command line, the hidden window and its
# messages, install facts, the seams to areas not built yet; named threads
# and posting by identifier, the process object, the path keys and the pump
# that runs the UI thread's loop inside Qt's.
target_sources(tavsync_core PRIVATE
  app/command_line.cpp
  app/install_info.cpp
  app/message_observer.cpp
  app/power_off.cpp
  app/user_lines.cpp
  app/shell_message.cpp
  app/shell_trace.cpp
  app/ui_message_pump.cpp
  app/zembra_main.cpp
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
# The entry and shut-down in this process: Qt offscreen, the engine front
# end faked, the socket, import, loop and threads real.
zembra_test(client_shell_test
  SOURCES
    app/install_info_test.cpp
    app/message_observer_test.cpp
    app/zembra_main_test.cpp
  LIBS tavsync_core Qt6::Widgets
  ENV QT_QPA_PLATFORM=offscreen)
