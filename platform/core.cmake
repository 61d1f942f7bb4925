target_sources(platform PRIVATE
  com/guid.cpp
  text/utf.cpp
  time/tick.cpp
)
zembra_test(platform_core_test
  SOURCES com/guid_test.cpp text/utf_test.cpp
  LIBS platform)
