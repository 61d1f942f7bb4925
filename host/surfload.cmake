# The host's services: plugin loading, settings, statistics, the frame
# thread and the host folder, with their tests and the modules they load.
target_sources(surfload_core PRIVATE
  archive.cpp
  CDownloadLib.cpp
  CSetting.cpp
  CStatDat.cpp
  frame_thread.cpp
  host_folder.cpp
  module_name.cpp
  setting.cpp
  stat_cipher.cpp
  stat_data.cpp
  text_number.cpp
)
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
  # Modules the host's tests load: a stand-in frame (used until the real
  # framework module is built) and small plugins. They live beside the test
  # programs, not in build/bin.
  set(_host_test_modules ${CMAKE_BINARY_DIR}/tests/modules)
  add_library(host_fake_frame STATIC test/fake_frame.cpp)
  target_link_libraries(host_fake_frame PUBLIC common platform)
  zembra_module(fake_framework
    SOURCES test/fake_framework_plugin.cpp
    LIBS host_fake_frame)
  set_target_properties(fake_framework PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${_host_test_modules})
  foreach(_p a b c)
    if(_p STREQUAL "a")
      set(_clsid "{0B5D2A61-7C1E-4E0A-9F51-3A1F00000A01}")
      set(_sid "{0B5D2A61-7C1E-4E0A-9F51-3A1F00000A02}")
    elseif(_p STREQUAL "b")
      set(_clsid "{0B5D2A61-7C1E-4E0A-9F51-3A1F00000B01}")
      set(_sid "{0B5D2A61-7C1E-4E0A-9F51-3A1F00000B02}")
    else()
      set(_clsid "{0B5D2A61-7C1E-4E0A-9F51-3A1F00000C01}")
      set(_sid "{0B5D2A61-7C1E-4E0A-9F51-3A1F00000C02}")
    endif()
    zembra_module(test_plugin_${_p}
      SOURCES test/test_plugin.cpp
      LIBS common platform)
    target_compile_definitions(test_plugin_${_p} PRIVATE
      TEST_PLUGIN_NAME="${_p}" TEST_PLUGIN_CLSID="${_clsid}"
      TEST_PLUGIN_SERVICE="${_sid}")
    set_target_properties(test_plugin_${_p} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${_host_test_modules})
  endforeach()

  zembra_test(host_service_test
    SOURCES CSetting_test.cpp CStatDat_test.cpp
    LIBS surfload_core host_fake_frame)
  zembra_test(host_loader_test
    SOURCES CDownloadLib_test.cpp
    LIBS surfload_core
    ENV ZEMBRA_TEST_MODULES=${_host_test_modules}
    DEPENDS fake_framework test_plugin_a test_plugin_b test_plugin_c)
  zembra_test(host_surfload_test
    SOURCES surfload_test.cpp
    LIBS platform common
    ENV ZEMBRA_TEST_MODULES=${_host_test_modules}
    DEPENDS surfload fake_framework tallomark stashwell)
endif()
