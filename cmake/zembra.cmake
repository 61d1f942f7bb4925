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
#   zembra_test(NAME SOURCES ... LIBS ... [ENV ...] [TIMEOUT s] [DEPENDS ...]
#               [OWN_PROGRAM])
#       a group of GoogleTest tests, registered test by test with CTest. The
#       groups of one top folder are built into one program, tests/<folder>_tests
#       (e2e_tests for tests/e2e/), linked once with every group's LIBS; NAME
#       stays a target that builds it. Each test keeps its group's own: it runs
#       with the group's private home, configuration and data folder under the
#       build tree (test-home/NAME), the group's ENV and TIMEOUT, and from the
#       build folder of the group's fragment; a test belongs to the group that
#       lists the source file defining it. OWN_PROGRAM builds the group as a
#       program of its own, tests/NAME, for tests that need one (their own
#       main(), their program's name, compile definitions of their own).
#       Every program links the shared test kit (tests/kit, docs/test_kit.md)
#       (docs/build.md).
#
#   zembra_compact_test_program(TARGET)
#       links a test program small: position-dependent (no run-time relocation
#       table for the sanitizers' data of every check) and with compressed
#       debug sections. About fifty test programs each carry their own copy of
#       the engine; product programs and modules are linked as usual.
#
#   Unity builds: at the end of the configuration every library and program
#   of the tree compiles its C++ sources in batches, each batch one compiler
#   run (docs/build.md): the files of one folder (a folder of fewer than half
#   a batch counts as its parent's), split by a hash of their names into 2^k
#   batches of at most ZEMBRA_UNITY_BATCH files on average. A file keeps its
#   batch when others are added; batches only split as a folder grows.
#   The target property ZEMBRA_NO_UNITY, or the source property
#   SKIP_UNITY_BUILD_INCLUSION, keeps a target's or a file's sources alone;
#   ZEMBRA_UNITY=OFF the whole tree's.
#
#   Precompiled headers: at the same point every library and program of
#   at least ZEMBRA_PCH_MIN_UNITS compiler runs (batches and files alone)
#   gets cmake/precompiled.h as its precompiled header, built once for the
#   target with its own flags: the standard headers, and GoogleTest's,
#   GoogleMock's and Qt's where the target builds with them. ZEMBRA_PCH=OFF
#   leaves them out; SKIP_PRECOMPILE_HEADERS keeps a file out.
#
#   zembra_process_allocator(TARGET)
#       links the programs' allocator (ZEMBRA_ALLOCATOR) into a program of
#       ours; nothing with the system allocator or in a sanitizer tree.
#
#   zembra_tsan_suppressions(TARGET)
#       in the ThreadSanitizer tree, builds tests/kit/tsan_suppressions.cpp
#       (an outside library's internals only) into the program and exports
#       it to the runtime.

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

# Links the process allocator (ZEMBRA_ALLOCATOR) into a program of ours.
# Programs only: a module allocates through the program that loads it.
function(zembra_process_allocator target)
  if(TARGET zembra_allocator)
    target_link_libraries(${target} PRIVATE zembra_allocator)
  endif()
endfunction()

function(zembra_tsan_suppressions target)
  if(ZEMBRA_TSAN)
    target_sources(${target} PRIVATE
                   ${CMAKE_SOURCE_DIR}/tests/kit/tsan_suppressions.cpp)
    # The runtime (libtsan.so) looks the function up dynamically: a program
    # does not export its own functions unless asked, and the runtime's weak
    # empty one would be used instead.
    target_link_options(${target} PRIVATE
                        -Wl,--export-dynamic-symbol=__tsan_default_suppressions)
  endif()
endfunction()

function(zembra_test name)
  if(NOT ZEMBRA_TESTS)
    return()
  endif()
  # TIMEOUT: the bound of each of the group's tests in seconds (300).
  cmake_parse_arguments(T "OWN_PROGRAM" "TIMEOUT" "SOURCES;LIBS;ENV;DEPENDS"
                        ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_OWN_PROGRAM)
    # A source that brings its own main() or LeakSanitizer suppressions
    # would impose them on every test of a shared program: such a group gets
    # a program of its own.
    foreach(s ${T_SOURCES})
      get_filename_component(_abs ${s} ABSOLUTE BASE_DIR
                             ${CMAKE_CURRENT_SOURCE_DIR})
      file(STRINGS ${_abs} _own
           REGEX "^(int main\\(|__lsan_default_suppressions\\(\\))")
      if(_own)
        message(STATUS "Test group ${name}: ${s} has its own main() or "
                       "suppressions; built as a program of its own")
        set(T_OWN_PROGRAM ON)
        break()
      endif()
    endforeach()
  endif()
  if(T_OWN_PROGRAM)
    set(program ${name})
  else()
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "^tests/" "" _rel "${_rel}")
    string(REGEX REPLACE "/.*" "" _rel "${_rel}")
    set(program ${_rel}_tests)
  endif()
  if(NOT TARGET ${program})
    _zembra_test_program(${program})
  endif()
  target_sources(${program} PRIVATE ${T_SOURCES})
  target_link_libraries(${program} PRIVATE ${T_LIBS})
  if(T_DEPENDS)
    add_dependencies(${program} ${T_DEPENDS})
  endif()
  if(NOT program STREQUAL name)
    add_custom_target(${name})
    add_dependencies(${name} ${program})
  endif()
  # The program that holds the group:
  # $<TARGET_FILE:$<TARGET_PROPERTY:NAME,ZEMBRA_PROGRAM>> in a test of its own.
  set_target_properties(${name} PROPERTIES ZEMBRA_PROGRAM ${program})

  set(_home ${CMAKE_BINARY_DIR}/test-home/${name})
  file(MAKE_DIRECTORY ${_home})
  # The private folders reach the program through env(1) as its launcher:
  # CTest's ENVIRONMENT property cannot carry more than one variable through
  # test discovery. The desktop of whoever runs the tests is left out (its
  # display and session bus): a test that needs one starts its own, and with
  # a display but no bus the D-Bus library would try to start a bus on it.
  set(_executor "env;-u;DISPLAY;-u;WAYLAND_DISPLAY;-u;DBUS_SESSION_BUS_ADDRESS;HOME=${_home};XDG_CONFIG_HOME=${_home}/config;XDG_DATA_HOME=${_home}/data;XDG_RUNTIME_DIR=${_home}/run;ZEMBRA_BIN_DIR=${ZEMBRA_BIN_DIR};ZEMBRA_SOURCE_DIR=${CMAKE_SOURCE_DIR};${T_ENV}")
  set(_sources)
  foreach(s ${T_SOURCES})
    get_filename_component(_abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH _src ${CMAKE_SOURCE_DIR} ${_abs})
    list(APPEND _sources ${_src})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZEMBRA_TEST_GROUPS_${program} ${name})
  # One entry of the program's table of groups (bracket arguments keep the
  # lists' semicolons).
  set(_entry "list(APPEND groups ${name})\n")
  string(APPEND _entry "set(group_${name}_timeout ${T_TIMEOUT})\n")
  string(APPEND _entry "set(group_${name}_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n")
  string(APPEND _entry "set(group_${name}_executor [==[${_executor}]==])\n")
  string(APPEND _entry "set(group_${name}_sources [==[${_sources}]==])\n")
  set_property(GLOBAL APPEND_STRING PROPERTY ZEMBRA_TEST_TABLE_${program}
               "${_entry}")
endfunction()

# Gives the tests added by hand (add_test) in the calling folder their cost
# from cmake/zembra_test_costs.cmake, so that the longest start first; call
# it after them. The tests of zembra_test groups get theirs when CTest
# registers them (cmake/zembra_test_discovery.cmake).
function(zembra_test_costs)
  include(${CMAKE_SOURCE_DIR}/cmake/zembra_test_costs.cmake)
  set(_costs ${ZEMBRA_TEST_COSTS})
  while(_costs)
    list(POP_FRONT _costs _name _cost)
    if(TEST "${_name}")
      set_tests_properties("${_name}" PROPERTIES COST ${_cost})
    endif()
  endwhile()
endfunction()

# The program of one or more groups: built in tests/, registered with CTest
# through cmake/zembra_test_discovery.cmake, which lists the program's tests
# when it is newer than the list and gives each the properties of its group.
function(_zembra_test_program program)
  add_executable(${program})
  set_target_properties(${program} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${program} PRIVATE test_kit GTest::gtest
                        GTest::gtest_main GTest::gmock Threads::Threads)
  zembra_compact_test_program(${program})
  zembra_tsan_suppressions(${program})
  # The tests run the engine's modules in their own process, as the
  # programs do: on the programs' allocator.
  zembra_process_allocator(${program})
  if(ZEMBRA_SANITIZE)
    # An outside library's leaks at exit (tests/kit/lsan_suppressions.cpp).
    # A unit of its own: its definition is weak, and a program's own (a
    # group built alone) must meet it at the link, not in one batch.
    target_sources(${program} PRIVATE
                   ${CMAKE_SOURCE_DIR}/tests/kit/lsan_suppressions.cpp)
    set_source_files_properties(
      ${CMAKE_SOURCE_DIR}/tests/kit/lsan_suppressions.cpp
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
  endif()
  set(_base ${CMAKE_CURRENT_BINARY_DIR}/${program})
  file(GENERATE OUTPUT ${_base}_include.cmake CONTENT
"set(_zembra_program ${program})
set(_zembra_executable [==[$<TARGET_FILE:${program}>]==])
set(_zembra_table [==[${_base}_groups.cmake]==])
set(_zembra_tests_file [==[${_base}_tests.cmake]==])
set(_zembra_source_dir [==[${CMAKE_SOURCE_DIR}]==])
set(_zembra_gtest_script [==[${_GOOGLETEST_DISCOVER_TESTS_SCRIPT}]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/zembra_test_discovery.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
    ${_base}_include.cmake)
  set_property(GLOBAL APPEND PROPERTY ZEMBRA_TEST_PROGRAMS ${program})
  set_property(GLOBAL PROPERTY ZEMBRA_TEST_BASE_${program} ${_base})
  get_property(_deferred GLOBAL PROPERTY ZEMBRA_TEST_TABLES_DEFERRED)
  if(NOT _deferred)
    set_property(GLOBAL PROPERTY ZEMBRA_TEST_TABLES_DEFERRED ON)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR}
                   CALL _zembra_write_test_tables)
  endif()
endfunction()

# At the end of the configuration, once every fragment has added its groups:
# each program's table of groups (read by the discovery), rewritten only when
# it changed so that the tests are listed again only then, and
# tests/test_groups.txt, one line "group program table" per group.
function(_zembra_write_test_tables)
  get_property(_programs GLOBAL PROPERTY ZEMBRA_TEST_PROGRAMS)
  set(_index "")
  foreach(program ${_programs})
    get_property(_base GLOBAL PROPERTY ZEMBRA_TEST_BASE_${program})
    get_property(_table GLOBAL PROPERTY ZEMBRA_TEST_TABLE_${program})
    file(WRITE ${_base}_groups.cmake.new
      "# The test groups built into ${program} (cmake/zembra.cmake).\n"
      "set(groups)\n${_table}")
    file(COPY_FILE ${_base}_groups.cmake.new ${_base}_groups.cmake
         ONLY_IF_DIFFERENT)
    file(REMOVE ${_base}_groups.cmake.new)
    get_property(_groups GLOBAL PROPERTY ZEMBRA_TEST_GROUPS_${program})
    foreach(g ${_groups})
      string(APPEND _index "${g} ${program} ${_base}_groups.cmake\n")
    endforeach()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/tests/test_groups.txt.new "${_index}")
  file(COPY_FILE ${CMAKE_BINARY_DIR}/tests/test_groups.txt.new
       ${CMAKE_BINARY_DIR}/tests/test_groups.txt ONLY_IF_DIFFERENT)
  file(REMOVE ${CMAKE_BINARY_DIR}/tests/test_groups.txt.new)
endfunction()

option(ZEMBRA_UNITY "Compile each folder's sources in batches (unity builds)" ON)
set(ZEMBRA_UNITY_BATCH 8 CACHE STRING
    "The most files a unity batch starts with (docs/build.md)")

# The batches of one target: the C++ sources of each folder, in 2^k groups
# by a hash of the file's name (relative to the tree), 2^k the least power of
# two that gives no more than ZEMBRA_UNITY_BATCH files a group on average.
# Sets `out` to whether `target` is one of the tree's own compiled targets
# (a library or program built here, not an imported or custom one).
function(_zembra_compiled_here target out)
  get_target_property(_type ${target} TYPE)
  get_target_property(_imported ${target} IMPORTED)
  if(_type MATCHES "^(STATIC_LIBRARY|MODULE_LIBRARY|SHARED_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$"
     AND NOT _imported)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(_zembra_unity_groups target)
  _zembra_compiled_here(${target} _own)
  get_target_property(_no ${target} ZEMBRA_NO_UNITY)
  if(NOT _own OR _no)
    return()
  endif()
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  set(_folders)
  foreach(s ${_sources})
    if(s MATCHES "\\$<" OR NOT s MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    get_filename_component(_abs ${s} ABSOLUTE BASE_DIR ${_dir})
    # Generated sources (in the build tree) stay alone.
    string(FIND "${_abs}" "${CMAKE_SOURCE_DIR}/" _in_tree)
    string(FIND "${_abs}" "${CMAKE_BINARY_DIR}/" _in_build)
    if(NOT _in_tree EQUAL 0 OR _in_build EQUAL 0)
      continue()
    endif()
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_abs})
    get_filename_component(_folder ${_rel} DIRECTORY)
    string(MAKE_C_IDENTIFIER "f_${_folder}" _id)
    if(NOT DEFINED _files_${_id})
      list(APPEND _folders ${_id})
      set(_files_${_id})
    endif()
    list(APPEND _files_${_id} ${_rel})
  endforeach()
  if(NOT _folders)
    return()
  endif()
  # A folder of fewer than half a batch joins its parent folder's files,
  # deepest folders first.
  math(EXPR _half "${ZEMBRA_UNITY_BATCH} / 2")
  set(_deepest 0)
  foreach(_id ${_folders})
    list(GET _files_${_id} 0 _first)
    get_filename_component(_path_${_id} ${_first} DIRECTORY)
    string(REGEX REPLACE "[^/]" "" _slashes "${_path_${_id}}")
    string(LENGTH "${_slashes}" _depth_${_id})
    if(_depth_${_id} GREATER _deepest)
      set(_deepest ${_depth_${_id}})
    endif()
  endforeach()
  set(_depth ${_deepest})
  while(_depth GREATER 0)
    foreach(_id ${_folders})
      list(LENGTH _files_${_id} _n)
      if(NOT _depth_${_id} EQUAL _depth OR NOT _n LESS _half)
        continue()
      endif()
      get_filename_component(_parent ${_path_${_id}} DIRECTORY)
      string(MAKE_C_IDENTIFIER "f_${_parent}" _pid)
      if(NOT DEFINED _files_${_pid})
        list(APPEND _folders ${_pid})
        set(_files_${_pid})
        set(_path_${_pid} ${_parent})
        math(EXPR _depth_${_pid} "${_depth} - 1")
      endif()
      list(APPEND _files_${_pid} ${_files_${_id}})
      set(_files_${_id})
    endforeach()
    math(EXPR _depth "${_depth} - 1")
  endwhile()
  foreach(_id ${_folders})
    list(LENGTH _files_${_id} _n)
    if(_n EQUAL 0)
      continue()
    endif()
    set(_k 1)
    math(EXPR _limit "${_k} * ${ZEMBRA_UNITY_BATCH}")
    while(_n GREATER _limit)
      math(EXPR _k "${_k} * 2")
      math(EXPR _limit "${_k} * ${ZEMBRA_UNITY_BATCH}")
    endwhile()
    foreach(_rel ${_files_${_id}})
      string(MD5 _h "${_rel}")
      string(SUBSTRING "${_h}" 0 7 _h)
      math(EXPR _g "0x${_h} % ${_k}")
      set_source_files_properties(${CMAKE_SOURCE_DIR}/${_rel}
        TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${_id}_${_g}")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

option(ZEMBRA_PCH "Precompile the outside headers of large targets" ON)
set(ZEMBRA_PCH_MIN_UNITS 4 CACHE STRING
    "The fewest compiler runs of a target that gets a precompiled header")

# A target's precompiled header, when it has enough compiler runs to repay
# building it: a precompiled header costs about as much as two or three
# units' parsing of the same headers, and saves 1-2 s of each unit's
# (docs/build.md).
function(_zembra_precompiled target)
  _zembra_compiled_here(${target} _own)
  if(NOT _own)
    return()
  endif()
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  get_target_property(_unity ${target} UNITY_BUILD)
  set(_units)
  foreach(s ${_sources})
    if(s MATCHES "\\$<" OR NOT s MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    get_filename_component(_abs ${s} ABSOLUTE BASE_DIR ${_dir})
    get_source_file_property(_skip ${_abs} TARGET_DIRECTORY ${target}
                             SKIP_PRECOMPILE_HEADERS)
    if(_skip)
      continue()
    endif()
    set(_unit ${_abs})
    if(_unity)
      get_source_file_property(_group ${_abs} TARGET_DIRECTORY ${target}
                               UNITY_GROUP)
      get_source_file_property(_alone ${_abs} TARGET_DIRECTORY ${target}
                               SKIP_UNITY_BUILD_INCLUSION)
      if(_group AND NOT _alone)
        set(_unit "group:${_group}")
      endif()
    endif()
    list(APPEND _units ${_unit})
  endforeach()
  list(REMOVE_DUPLICATES _units)
  list(LENGTH _units _n)
  if(_n LESS ZEMBRA_PCH_MIN_UNITS)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE
    ${CMAKE_SOURCE_DIR}/cmake/precompiled.h)
endfunction()

function(_zembra_unity_all dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${_targets})
    if(ZEMBRA_UNITY)
      _zembra_unity_groups(${t})
    endif()
    if(ZEMBRA_PCH)
      _zembra_precompiled(${t})
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d ${_subdirs})
    _zembra_unity_all(${d})
  endforeach()
endfunction()

if(ZEMBRA_UNITY OR ZEMBRA_PCH)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR}
                 CALL _zembra_unity_all ${CMAKE_SOURCE_DIR})
endif()
