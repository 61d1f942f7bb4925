# The HTTP answers of the download pipes: the header block's questions and the
# plain and chunked body readers.
target_sources(peerfetch_core PRIVATE
  httpresponse_data.cpp
  httpresponse_header.cpp
)
zembra_test(p2sp_http_parsing_test
  SOURCES httpresponse_header_test.cpp httpresponse_data_test.cpp
  LIBS peerfetch_core)
