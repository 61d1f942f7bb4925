# Utilities (common/utils/): text and number conversions, character sets,
# paths, threads, the file wrapper, the speed meter and the machine's facts.
target_sources(common PRIVATE
  utils/aes_text.cpp
  utils/app_path.cpp
  utils/base64.cpp
  utils/charset.cpp
  utils/file_ex.cpp
  utils/hex_convert.cpp
  utils/machine_facts.cpp
  utils/net_convert.cpp
  utils/number_convert.cpp
  utils/speed_calculator.cpp
  utils/string_convert.cpp
  utils/string_pack.cpp
  utils/sync_status_words.cpp
  utils/thread.cpp
  utils/ui_locale.cpp
)
# shell_core compiles these two files too: each stays an object of its own
# in both libraries (shell/CMakeLists.txt says why).
set_source_files_properties(utils/ui_locale.cpp cmd/json_reader.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# Every binary using the path functions carries the build's version.
set_property(SOURCE utils/app_path.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  ZEMBRA_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  ZEMBRA_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  ZEMBRA_VERSION_BUILD=${PROJECT_VERSION_PATCH}
  ZEMBRA_VERSION_REVISION=${PROJECT_VERSION_TWEAK})

zembra_test(common_utils_test
  SOURCES utils/aes_text_test.cpp utils/base64_test.cpp utils/charset_test.cpp
          utils/file_ex_test.cpp utils/hex_convert_test.cpp
          utils/machine_facts_test.cpp utils/net_convert_test.cpp
          utils/number_convert_test.cpp utils/speed_calculator_test.cpp
          utils/string_convert_test.cpp utils/thread_test.cpp
          utils/ui_locale_test.cpp utils/sync_status_words_test.cpp
  LIBS common)
if(ZEMBRA_TESTS)
  # A real module for the test of "the module holding the calling code",
  # built beside the test rather than in the install folder.
  zembra_module(app_path_probe
    SOURCES utils/app_path_probe.cpp
    LIBS common)
  set_target_properties(app_path_probe PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/test_modules)
  zembra_test(common_app_path_test OWN_PROGRAM
    SOURCES utils/app_path_test.cpp
    LIBS common
    DEPENDS app_path_probe)
  target_compile_definitions(common_app_path_test PRIVATE
    ZEMBRA_VERSION_TEXT="${PROJECT_VERSION}"
    ZEMBRA_APP_PATH_PROBE="$<TARGET_FILE:app_path_probe>")
endif()
