# House build helpers: one static library per package, test executables per
# package labelled with the package name, benchmarks.

set(FLAMELUX_ROOT ${CMAKE_SOURCE_DIR})
set(FLAMELUX_TEST_OUTPUT ${CMAKE_SOURCE_DIR}/build/test-output)

# Warnings are errors for the project's own code only.
set(FLAMELUX_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

function(flamelux_add_folders root)
  file(GLOB_RECURSE _lists RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${root}/*CMakeLists.txt)
  list(SORT _lists)
  foreach(_l IN LISTS _lists)
    get_filename_component(_dir ${_l} DIRECTORY)
    add_subdirectory(${CMAKE_SOURCE_DIR}/${_dir} ${CMAKE_BINARY_DIR}/${_dir})
  endforeach()
endfunction()

function(_flamelux_common target)
  target_compile_options(${target} PRIVATE ${FLAMELUX_WARNINGS})
  # Log lines name the source path from the source tree's root folder name on.
  target_compile_options(${target} PRIVATE
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=${FLAMELUX_SOURCE_ROOT_NAME}/)
endfunction()
set(FLAMELUX_SOURCE_ROOT_NAME flamelux)

# flamelux_package(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# <name> is the library target; the include root is src/, so headers are
# included as "qts/sync.h", "qui/renderer/draw_list.h".
function(flamelux_package name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${P_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${P_DEPS} PRIVATE ${P_PRIVATE_DEPS})
  _flamelux_common(${name})
endfunction()

# flamelux_test(<package> <name> SOURCES ... [DEPS ...] [DEFINES ...]
#               [NEEDS <targets>...] [TSAN] [TIMEOUT s])
# Builds one GoogleTest executable; every test in it becomes a CTest test
# labelled <package> (and tsan when TSAN is given). NEEDS names targets
# (programs the tests run) that must be built first.
function(flamelux_test package name)
  cmake_parse_arguments(T "TSAN" "TIMEOUT" "SOURCES;DEPS;DEFINES;NEEDS" ${ARGN})
  if(FLAMELUX_TSAN_ONLY AND NOT T_TSAN)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(_labels ${package})
  if(T_TSAN)
    list(APPEND _labels tsan)
    set_property(GLOBAL APPEND PROPERTY FLAMELUX_TSAN_TESTS ${name})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} flamelux_test_support GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    FLAMELUX_TEST_OUTPUT="${FLAMELUX_TEST_OUTPUT}/${package}"
    FLAMELUX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ${T_DEFINES})
  if(T_NEEDS)
    add_dependencies(${name} ${T_NEEDS})
  endif()
  _flamelux_common(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # Discovery flattens a list-valued property, so the labels are set by a
  # script that CTest includes after the discovered tests.
  set(_label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${_label_script}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${_labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_label_script})
endfunction()

# flamelux_bench(<name> SOURCES ... [DEPS ...])
function(flamelux_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark benchmark::benchmark_main)
  _flamelux_common(${name})
endfunction()
