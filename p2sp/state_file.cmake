# The download's state file: its property bag over the shared bencode value
# and the archive streams it is written and read through.
target_sources(peerfetch_core PRIVATE
  CBEncodeData.cpp
  archive_stream.cpp
)
zembra_test(p2sp_state_file_test
  SOURCES CBEncodeData_test.cpp archive_stream_test.cpp
  LIBS peerfetch_core)
