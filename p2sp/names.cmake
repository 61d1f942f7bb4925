# Names around a download: its side files' names, the content-type table and
# the HTTP request message.
target_sources(peerfetch_core PRIVATE
  CRequestMessage.cpp
  mime_types.cpp
  temp_filename.cpp
)
zembra_test(p2sp_names_test
  SOURCES names_test.cpp CRequestMessage_test.cpp
  LIBS peerfetch_core)
