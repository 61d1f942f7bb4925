# Commands (common/cmd/): binary command framing and the binary command base
# (library common_cmd), the web-command base and the JSON reader.
target_sources(common PRIVATE
  cmd/cmd_stream.cpp
  cmd/json_reader.cpp
  cmd/vcmd.cpp
)
target_sources(common_cmd PRIVATE
  cmd/cmd.cpp
)
zembra_test(common_framing_test
  SOURCES cmd/cmd_stream_test.cpp
  LIBS common_cmd)
zembra_test(common_vcmd_test
  SOURCES cmd/json_reader_test.cpp cmd/vcmd_test.cpp
  LIBS common)
