# The host's analytics record and the bencode value it keeps its content in.
target_sources(host_ctdata PRIVATE
  CCtData.cpp
  bencoding.cpp
)
zembra_test(host_ctdata_test
  SOURCES CCtData_test.cpp bencoding_test.cpp
  LIBS host_ctdata)
