# The component kit (common/com_utility/): reference-counting bases, setters, string views and
# lists, the event raiser and the module functions.
target_sources(common PRIVATE
  com_utility/UnknownBase.cpp
  com_utility/com_string.cpp
  com_utility/module_utility.cpp
  com_utility/module_version.cpp
  com_utility/record_event.cpp
  com_utility/setter.cpp
)
# Every module reports the one project version (see docs/component_kit.md);
# parts the version leaves out count as 0.
set(_kit_version_defs)
foreach(_part MAJOR MINOR PATCH TWEAK)
  set(_value "${PROJECT_VERSION_${_part}}")
  if(_value STREQUAL "")
    set(_value 0)
  endif()
  list(APPEND _kit_version_defs ZEMBRA_VERSION_${_part}=${_value})
endforeach()
set_source_files_properties(com_utility/module_version.cpp PROPERTIES
  COMPILE_DEFINITIONS "${_kit_version_defs}")

if(ZEMBRA_TESTS)
  # Real modules the tests load by path, built beside the test rather than in
  # the install folder.
  zembra_module(com_utility_test_module
    SOURCES com_utility/test_module/kit_test_module.cpp
    LIBS common)
  zembra_module(kit_bare_module
    SOURCES com_utility/test_module/kit_bare_module.cpp
    LIBS platform)
  set_target_properties(com_utility_test_module kit_bare_module PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/test_modules)
endif()
zembra_test(com_utility_test OWN_PROGRAM
  SOURCES
    com_utility/EventsRaiser_test.cpp
    com_utility/UnknownBase_test.cpp
    com_utility/module_utility_test.cpp
    com_utility/setter_test.cpp
    com_utility/setting_view_test.cpp
  LIBS common
  DEPENDS com_utility_test_module kit_bare_module)
if(TARGET com_utility_test)
  target_compile_definitions(com_utility_test PRIVATE
    ZEMBRA_TEST_PROJECT_VERSION="${PROJECT_VERSION}"
    ZEMBRA_TEST_MODULE_DIR="$<TARGET_FILE_DIR:com_utility_test_module>")
endif()
# The named-record rule on the host's own records.
zembra_test(record_event_test
  SOURCES com_utility/record_event_test.cpp
  LIBS common host_ctdata)
