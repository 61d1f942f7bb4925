# The host's analytics record (its content is a bencode value of common/).
target_sources(host_ctdata PRIVATE
  CCtData.cpp
)
zembra_test(host_ctdata_test
  SOURCES CCtData_test.cpp
  LIBS host_ctdata)
