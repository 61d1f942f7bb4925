# The LAN transfer's discovery senders, their commands and setting readers
# (engine/download/). They read settings through the plugin's settings reader
# and send through the UDP channel, both in the plugins' library.
target_sources(plexa_core PRIVATE
  download/lan_setting_reader.cpp
  download/lan_sync_cmd.cpp
  download/lan_sync_manager.cpp
)
target_link_libraries(plexa_core PUBLIC dll_factory common_cmd)
zembra_test(engine_lan_sync_test
  SOURCES download/lan_sync_test.cpp
  LIBS plexa_core)
