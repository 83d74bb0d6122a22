# Helpers that give every component the same shape: one library, tests labelled
# with the component's folder name, benchmarks and fuzz targets beside them.

# The component folder (first path element below the source root) of the caller.
function(_tessaline_label out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" label "${rel}")
  set(${out} ${label} PARENT_SCOPE)
endfunction()

# Adds every child folder of the caller that has a CMakeLists.txt.
function(tessaline_add_child_folders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child IN LISTS children)
    if(EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# tessaline_library(<target> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# Public headers live in the caller's include/ folder.
function(tessaline_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Every test runs while the watch of this computer's network runs (see
# host-network-watch): none may serve where the computer's players would see it.
set(TESSALINE_TEST_FIXTURES FIXTURES_REQUIRED host_network)

# tessaline_own_network(<target>): the tests of that program each run in a network
# namespace of their own, as everything that serves on the network must.
function(tessaline_own_network target)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/own-network)
endfunction()

# tessaline_test(<name> SOURCES ... [DEPS ...] [SERIAL] [OWN_NETWORK] [LABEL <label>])
# One GoogleTest executable; each case becomes a CTest test with the component's label,
# or the given one. OWN_NETWORK: for tests that serve on the network.
function(tessaline_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL;OWN_NETWORK" "LABEL" "SOURCES;DEPS" ${ARGN})
  _tessaline_label(label)
  if(ARG_LABEL)
    set(label ${ARG_LABEL})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  if(ARG_OWN_NETWORK)
    tessaline_own_network(${name})
  endif()
  set(props LABELS ${label} ${TESSALINE_TEST_FIXTURES})
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
endfunction()

# tessaline_bench(<name> SOURCES ... [DEPS ...])
function(tessaline_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY TESSALINE_BENCHES $<TARGET_FILE:${name}>)
endfunction()

# tessaline_fuzz(<name> SOURCES ... [DEPS ...] CORPUS <folder>)
# The corpus folder holds the seed inputs; the run script starts from a copy of it.
function(tessaline_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  # What several targets read their input with.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/support)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  set_property(GLOBAL APPEND PROPERTY TESSALINE_FUZZERS "$<TARGET_FILE:${name}> ${ARG_CORPUS}")
endfunction()

# tessaline_component(<target> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [SERIAL_TESTS]
#                     [TESTS_OWN_NETWORK])
# The usual shape in one call: the library from the sources in src/ and its subfolders
# (header-only when there are none) and one test executable <target>_tests from
# tests/*.cpp, when there are any.
function(tessaline_component target)
  cmake_parse_arguments(ARG "SERIAL_TESTS;TESTS_OWN_NETWORK" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  tessaline_library(${target} SOURCES ${sources} DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    set(options)
    if(ARG_SERIAL_TESTS)
      list(APPEND options SERIAL)
    endif()
    if(ARG_TESTS_OWN_NETWORK)
      list(APPEND options OWN_NETWORK)
    endif()
    tessaline_test(${target}_tests SOURCES ${tests} DEPS ${target} ${ARG_TEST_DEPS} ${options})
  endif()
endfunction()
