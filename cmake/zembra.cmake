# Helpers to declare the project's targets.
#
#   zembra_include_fragments()
#       includes every *.cmake file of the current source folder, so that each
#       area of a library lists its own sources and tests in a file of its own.
#
#   zembra_module(NAME [SHARED] SOURCES ... LIBS ...)
#       a plugin or extension: a MODULE library without the "lib" prefix in
#       build/bin, with its own copy of the shared code (static libraries are
#       linked whole-private: --exclude-libs keeps their symbols hidden).
#       SHARED makes it a shared library that programs may also link, such as
#       the host that processes load by path.
#
#   zembra_test(NAME SOURCES ... LIBS ... [ENV ...])
#       a GoogleTest program registered test by test with CTest. Every test runs
#       with a private home, configuration and data folder under the build tree,
#       and every program links the shared test kit (tests/kit, docs/test_kit.md).
#
#   zembra_compact_test_program(TARGET)
#       links a test program small: position-dependent (no run-time relocation
#       table for the sanitizers' data of every check) and with compressed
#       debug sections. About fifty test programs each carry their own copy of
#       the engine; product programs and modules are linked as usual.
#
#   zembra_tsan_suppressions(TARGET)
#       in the ThreadSanitizer tree, builds tests/kit/tsan_suppressions.cpp
#       (an outside library's internals only) into the program.

function(zembra_include_fragments)
  file(GLOB _frags CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _frags)
  foreach(f ${_frags})
    include(${f})
  endforeach()
endfunction()

function(zembra_module name)
  cmake_parse_arguments(M "SHARED" "" "SOURCES;LIBS" ${ARGN})
  if(M_SHARED)
    set(_kind SHARED)
  else()
    set(_kind MODULE)
  endif()
  add_library(${name} ${_kind} ${M_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_link_libraries(${name} PRIVATE ${M_LIBS})
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
endfunction()

function(zembra_compact_test_program target)
  target_link_options(${target} PRIVATE -no-pie
                      -Wl,--compress-debug-sections=zlib)
endfunction()

function(zembra_tsan_suppressions target)
  if(ZEMBRA_TSAN)
    target_sources(${target} PRIVATE
                   ${CMAKE_SOURCE_DIR}/tests/kit/tsan_suppressions.cpp)
  endif()
endfunction()

function(zembra_test name)
  if(NOT ZEMBRA_TESTS)
    return()
  endif()
  # TIMEOUT: the bound of each of the program's tests in seconds (300).
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV;DEPENDS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} test_kit GTest::gtest
                        GTest::gtest_main GTest::gmock Threads::Threads)
  zembra_compact_test_program(${name})
  zembra_tsan_suppressions(${name})
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  set(_home ${CMAKE_BINARY_DIR}/test-home/${name})
  # The private folders reach the program through env(1) as its launcher:
  # gtest_discover_tests flattens a list-valued ENVIRONMENT property into
  # separate arguments, so that property cannot carry more than one variable.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "env;HOME=${_home};XDG_CONFIG_HOME=${_home}/config;XDG_DATA_HOME=${_home}/data;XDG_RUNTIME_DIR=${_home}/run;ZEMBRA_BIN_DIR=${ZEMBRA_BIN_DIR};ZEMBRA_SOURCE_DIR=${CMAKE_SOURCE_DIR};${T_ENV}")
  file(MAKE_DIRECTORY ${_home})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()
