# Binary command framing, the web-command base and the SQLite store base.
target_sources(common PRIVATE
  cmd.cpp
  cmd_stream.cpp
)
zembra_test(common_framing_test
  SOURCES cmd_stream_test.cpp
  LIBS common)
