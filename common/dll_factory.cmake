# What every plugin module links besides the component kit
# (common/dll_factory/): its factories of host services and frame objects, the
# settings and statistics readers, and small utilities.
target_sources(dll_factory PRIVATE
  dll_factory/BaseComFactory.cpp
  dll_factory/ct_data.cpp
  dll_factory/dll_utility.cpp
  dll_factory/locale_resources.cpp
  dll_factory/setting.cpp
)

zembra_test(dll_factory_test
  SOURCES
    dll_factory/dll_utility_test.cpp
    dll_factory/factory_checks_test.cpp
    dll_factory/locale_resources_test.cpp
  LIBS dll_factory)
if(ZEMBRA_TESTS)
  zembra_test(dll_factory_host_test
    SOURCES dll_factory/BaseComFactory_test.cpp
    LIBS dll_factory
    ENV ZEMBRA_TEST_MODULES=${CMAKE_BINARY_DIR}/tests/modules
    DEPENDS surfload fake_framework tallomark stashwell)
endif()

# What unit tests of plugin code stand on: a frame on a manual clock and a
# host of the test's own (the engine's test kit builds on them too), and the
# two put together with the module's factories made over them (frame_env).
if(ZEMBRA_TEST_KITS)
  add_library(plugin_test_kit STATIC
    asyn_io_frame/manual_frame_test_util.cpp
    dll_factory/test_host_test_util.cpp
  )
  target_link_libraries(plugin_test_kit PUBLIC platform)
  add_library(frame_env_test_kit STATIC dll_factory/frame_env_test_util.cpp)
  target_link_libraries(frame_env_test_kit
    PUBLIC plugin_test_kit dll_factory common test_kit GTest::gtest)
endif()
