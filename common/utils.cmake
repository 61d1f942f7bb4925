target_sources(common PRIVATE
  aes_text.cpp
  app_path.cpp
  base64.cpp
  hex_convert.cpp
  net_convert.cpp
  number_convert.cpp
  string_convert.cpp
  thread.cpp
)
# Every binary using the path functions carries the build's version.
set_property(SOURCE app_path.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  ZEMBRA_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  ZEMBRA_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  ZEMBRA_VERSION_BUILD=${PROJECT_VERSION_PATCH}
  ZEMBRA_VERSION_REVISION=${PROJECT_VERSION_TWEAK})

zembra_test(common_thread_test
  SOURCES thread_test.cpp
  LIBS common)
zembra_test(common_convert_test
  SOURCES aes_text_test.cpp base64_test.cpp hex_convert_test.cpp net_convert_test.cpp
          number_convert_test.cpp string_convert_test.cpp
  LIBS common)
if(ZEMBRA_TESTS)
  # A real module for the test of "the module holding the calling code".
  zembra_module(app_path_probe
    SOURCES app_path_probe.cpp
    LIBS common)
  zembra_test(common_app_path_test
    SOURCES app_path_test.cpp
    LIBS common
    DEPENDS app_path_probe)
  target_compile_definitions(common_app_path_test PRIVATE
    ZEMBRA_VERSION_TEXT="${PROJECT_VERSION}")
endif()
