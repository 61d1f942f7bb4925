target_sources(common PRIVATE
  base64.cpp
  hex_convert.cpp
  net_convert.cpp
  number_convert.cpp
  string_convert.cpp
  thread.cpp
)
zembra_test(common_thread_test
  SOURCES thread_test.cpp
  LIBS common)
zembra_test(common_convert_test
  SOURCES base64_test.cpp hex_convert_test.cpp net_convert_test.cpp
          number_convert_test.cpp string_convert_test.cpp
  LIBS common)
