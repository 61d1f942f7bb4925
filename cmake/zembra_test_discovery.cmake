# Registers the tests of one test program with CTest, each with its group's
# launcher (private home and ENV), TIMEOUT and working folder (zembra_test in
# cmake/zembra.cmake). Included by CTest through the program's
# <program>_include.cmake, which sets:
#   _zembra_program        the target's name
#   _zembra_executable     the program
#   _zembra_table          its table of groups (<program>_groups.cmake)
#   _zembra_tests_file     the CTest script this writes and includes
#   _zembra_source_dir     the source tree
#   _zembra_gtest_script   CMake's GoogleTestAddTests.cmake
#
# When the program or its table is newer than the script, the program lists
# its tests with the source file of each (--gtest_list_tests with JSON
# output); a test belongs to the group that lists its file. Each group's tests
# are then registered by CMake's own gtest discovery, filtered to the group,
# so that names and properties are those gtest_discover_tests gives.
#
# `cmake -D TABLE=<table> -D EXECUTABLE=<program> -D GROUP=<group>
#  -P cmake/zembra_test_discovery.cmake` prints the gtest filter of one group
# (scripts/screenshots runs a group's tests that way).

# The gtest filter of each group of the table: sets _zembra_filter_<group>.
macro(_zembra_group_filters executable table source_dir)
  set(groups)
  include(${table})
  foreach(_g ${groups})
    set(_zembra_filter_${_g} "")
    foreach(_s ${group_${_g}_sources})
      if(NOT DEFINED _zembra_group_of_${_s})
        set(_zembra_group_of_${_s} ${_g})
      endif()
    endforeach()
  endforeach()
  list(GET groups 0 _zembra_first)
  # A name of this run's own: the script mode may list the program while a
  # CTest run does.
  string(RANDOM LENGTH 12 _zembra_tag)
  set(_zembra_json ${table}.list.${_zembra_tag}.json)
  file(REMOVE ${_zembra_json})
  execute_process(
    COMMAND ${group_${_zembra_first}_executor} ${executable}
            --gtest_list_tests --gtest_output=json:${_zembra_json}
    WORKING_DIRECTORY ${group_${_zembra_first}_dir}
    TIMEOUT 60
    OUTPUT_VARIABLE _zembra_out
    ERROR_VARIABLE _zembra_out
    RESULT_VARIABLE _zembra_result)
  if(NOT _zembra_result EQUAL 0 OR NOT EXISTS ${_zembra_json})
    message(FATAL_ERROR "Listing the tests of ${executable} failed "
                        "(${_zembra_result}):\n${_zembra_out}")
  endif()
  file(READ ${_zembra_json} _zembra_doc)
  file(REMOVE ${_zembra_json})
  string(JSON _zembra_suites LENGTH "${_zembra_doc}" testsuites)
  if(_zembra_suites GREATER 0)
    math(EXPR _zembra_last "${_zembra_suites} - 1")
    foreach(_i RANGE ${_zembra_last})
      string(JSON _zembra_suite GET "${_zembra_doc}" testsuites ${_i})
      string(JSON _zembra_suite_name GET "${_zembra_suite}" name)
      string(JSON _zembra_count LENGTH "${_zembra_suite}" testsuite)
      math(EXPR _zembra_count "${_zembra_count} - 1")
      foreach(_j RANGE ${_zembra_count})
        string(JSON _zembra_test GET "${_zembra_suite}" testsuite ${_j} name)
        string(JSON _zembra_file GET "${_zembra_suite}" testsuite ${_j} file)
        # The file as the compiler named it: relative to the source tree
        # (-fmacro-prefix-map), absolute, or relative to the build folder
        # (a compiler cache's base_dir).
        string(REGEX REPLACE "^(\\.\\.?/)+" "" _zembra_file "${_zembra_file}")
        string(FIND "${_zembra_file}" "${source_dir}/" _zembra_at)
        if(_zembra_at EQUAL 0)
          file(RELATIVE_PATH _zembra_file ${source_dir} ${_zembra_file})
        endif()
        if(DEFINED _zembra_group_of_${_zembra_file})
          set(_zembra_g ${_zembra_group_of_${_zembra_file}})
        else()
          # Not a file a group lists (a test written in a header): the
          # program's first group.
          message(WARNING "${executable}: ${_zembra_suite_name}.${_zembra_test}"
            " is defined in ${_zembra_file}, which no test group lists; it "
            "runs with the group ${_zembra_first}")
          set(_zembra_g ${_zembra_first})
        endif()
        string(APPEND _zembra_filter_${_zembra_g}
               ":${_zembra_suite_name}.${_zembra_test}")
      endforeach()
    endforeach()
  endif()
  foreach(_g ${groups})
    string(REGEX REPLACE "^:" "" _zembra_filter_${_g} "${_zembra_filter_${_g}}")
  endforeach()
endmacro()

if(CMAKE_SCRIPT_MODE_FILE)
  get_filename_component(_zembra_source_dir ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
  _zembra_group_filters(${EXECUTABLE} ${TABLE} ${_zembra_source_dir})
  if(NOT DEFINED _zembra_filter_${GROUP})
    message(FATAL_ERROR "No test group ${GROUP} in ${TABLE}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${_zembra_filter_${GROUP}}")
  return()
endif()

if(NOT EXISTS "${_zembra_executable}")
  add_test(${_zembra_program}_NOT_BUILT ${_zembra_program}_NOT_BUILT)
  return()
endif()
# Whether the program's list of tests must be made again.
macro(_zembra_tests_file_stale out)
  if(NOT EXISTS "${_zembra_tests_file}" OR
     NOT "${_zembra_tests_file}" IS_NEWER_THAN "${_zembra_executable}" OR
     NOT "${_zembra_tests_file}" IS_NEWER_THAN "${_zembra_table}" OR
     NOT "${_zembra_tests_file}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
    set(${out} TRUE)
  else()
    set(${out} FALSE)
  endif()
endmacro()

# Several CTest runs may start at once in one tree (a test repeated beside a
# whole run). The list is made by one at a time, under a lock of the
# program's, and a run that waited finds it made and reads it: two runs
# writing the same files at once would leave a list that lacks tests, kept
# until the program is built again. The list is replaced by a rename, so a
# run that reads it without the lock sees the old list or the new one.
unset(_zembra_lock)
_zembra_tests_file_stale(_zembra_stale)
if(_zembra_stale)
  set(_zembra_lock ${_zembra_tests_file}.lock)
  file(LOCK ${_zembra_lock} TIMEOUT 600 RESULT_VARIABLE _zembra_locked)
  if(NOT _zembra_locked EQUAL 0)
    message(FATAL_ERROR "Waiting to list the tests of ${_zembra_executable}: "
                        "${_zembra_locked}")
  endif()
  _zembra_tests_file_stale(_zembra_stale)
endif()
if(_zembra_stale)
  _zembra_group_filters(${_zembra_executable} ${_zembra_table}
                        ${_zembra_source_dir})
  include(${_zembra_gtest_script})
  set(flush_tests_MODE WRITE)
  set(_zembra_partial ${_zembra_tests_file}.partial)
  file(WRITE ${_zembra_partial} "")
  foreach(_g ${groups})
    if(NOT _zembra_filter_${_g} STREQUAL "")
      gtest_discover_tests_impl(
        TEST_EXECUTABLE ${_zembra_executable}
        TEST_EXECUTOR ${group_${_g}_executor}
        TEST_WORKING_DIR ${group_${_g}_dir}
        TEST_FILTER ${_zembra_filter_${_g}}
        TEST_PROPERTIES TIMEOUT ${group_${_g}_timeout}
        TEST_LIST ${_g}_TESTS
        CTEST_FILE ${_zembra_partial}
        TEST_DISCOVERY_TIMEOUT 60)
    endif()
  endforeach()
  file(RENAME ${_zembra_partial} ${_zembra_tests_file})
endif()
if(_zembra_lock)
  file(LOCK ${_zembra_lock} RELEASE)
endif()
include(${_zembra_tests_file})
# The known longest tests start first (cmake/zembra_test_costs.cmake); a
# name that is not this program's is passed over.
include(${_zembra_source_dir}/cmake/zembra_test_costs.cmake)
set(_zembra_costs ${ZEMBRA_TEST_COSTS})
while(_zembra_costs)
  list(POP_FRONT _zembra_costs _zembra_name _zembra_cost)
  set_tests_properties("${_zembra_name}" PROPERTIES COST ${_zembra_cost})
endwhile()
