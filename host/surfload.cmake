# The download-library host: its code as the static library surfload_core, the
# shared library surfload.so that processes load by path, and their tests.
add_library(surfload_core STATIC
  archive.cpp
  CSetting.cpp
  CStatDat.cpp
  frame_thread.cpp
  host_folder.cpp
  setting.cpp
  stat_cipher.cpp
  stat_data.cpp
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
zembra_test(host_stat_data_test
  SOURCES stat_data_test.cpp
  LIBS surfload_core OpenSSL::Crypto)

if(ZEMBRA_TESTS)
  add_library(host_fake_frame STATIC test/fake_frame.cpp)
  target_link_libraries(host_fake_frame PUBLIC common platform)
  zembra_test(host_service_test
    SOURCES CSetting_test.cpp CStatDat_test.cpp
    LIBS surfload_core host_fake_frame)
endif()
