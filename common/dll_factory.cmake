# What every plugin module links besides the component kit: its factories of
# host services and frame objects, the settings and statistics readers, the
# frame handle and sink adapters (asyn_io_frame/), and small utilities. A
# library of its own: only plugins, which reach the host through these
# factories, need it.
find_package(ZLIB REQUIRED)
add_library(dll_factory STATIC
  asyn_io_frame/asyn_io_frame.cpp
  asyn_io_frame/event_adapters.cpp
  dll_factory/BaseComFactory.cpp
  dll_factory/dll_utility.cpp
  dll_factory/locale_resources.cpp
  dll_factory/setting.cpp
)
target_link_libraries(dll_factory PUBLIC common platform ZLIB::ZLIB)

zembra_test(dll_factory_test
  SOURCES
    asyn_io_frame/event_adapters_test.cpp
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
