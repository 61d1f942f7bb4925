# The entry and shut-down, the hidden window and its messages, install
# facts, the seams to areas not built yet, the process object, the links
# that join the model to the windows (client_links). The named
# threads, the path keys, the command line, the step record and the UI
# loop's pump are the bottom layer's (client/common.cmake); their tests run
# in the programs below.
target_sources(tavsync_core PRIVATE
  app/client_links.cpp
  app/message_observer.cpp
  app/power_off.cpp
  app/shell_message.cpp
  app/test_control.cpp
  app/updater_watch.cpp
  app/zembra_main.cpp
  app/zembra_process.cpp
)
zembra_test(client_app_test
  SOURCES
    common/zembra_paths_test.cpp
    app/zembra_process_test.cpp
    common/zembra_thread_test.cpp
  LIBS tavsync_core)
# The UI loop under Qt, without a display.
zembra_test(client_ui_loop_test
  SOURCES common/ui_message_pump_test.cpp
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
