# The download-library host: its code as the static library surfload_core, the
# shared library surfload.so that processes load by path, and their tests.
add_library(surfload_core STATIC
  archive.cpp
  host_folder.cpp
  setting.cpp
  text_number.cpp
)
target_link_libraries(surfload_core PUBLIC common platform)
target_compile_definitions(surfload_core PRIVATE
  ZEMBRA_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  ZEMBRA_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  ZEMBRA_VERSION_PATCH=${PROJECT_VERSION_PATCH}
  ZEMBRA_VERSION_TWEAK=${PROJECT_VERSION_TWEAK})

zembra_test(host_setting_test
  SOURCES setting_test.cpp
  LIBS surfload_core)
