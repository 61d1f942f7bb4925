# Binary command framing, the web-command base, the JSON reader and the SQLite
# store base.
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
target_sources(common PRIVATE
  cmd_stream.cpp
  config_sqlite.cpp
  dpapi.cpp
  json_reader.cpp
  store_sqlite.cpp
  vcmd.cpp
)
target_link_libraries(common PUBLIC SQLite::SQLite3 nlohmann_json::nlohmann_json
  PRIVATE platform_codepage)
# The command base reads plugin settings through the plugins' reader, so it is
# a library of its own beside dll_factory, linked by plugins.
add_library(common_cmd STATIC cmd.cpp)
target_link_libraries(common_cmd PUBLIC common dll_factory)
zembra_test(common_framing_test
  SOURCES cmd_stream_test.cpp
  LIBS common_cmd)
zembra_test(common_store_sqlite_test
  SOURCES store_sqlite_test.cpp
  LIBS common)
zembra_test(common_vcmd_test
  SOURCES json_reader_test.cpp vcmd_test.cpp
  LIBS common)
