# The host's analytics record and the bencode value it keeps its content in.
add_library(host_ctdata STATIC
  CtData.cpp
  bencoding.cpp
)
target_link_libraries(host_ctdata PUBLIC common)
zembra_test(host_ctdata_test
  SOURCES CtData_test.cpp bencoding_test.cpp
  LIBS host_ctdata)
