# House build helpers: one static library per package, test executables per
# package labelled with the package name, benchmarks.

set(FLAMELUX_ROOT ${CMAKE_SOURCE_DIR})
set(FLAMELUX_TEST_OUTPUT ${CMAKE_SOURCE_DIR}/build/test-output)

# Warnings are errors for the project's own code only, in the configurations
# that check it (scripts/test turns this on): the optimiser of a release build
# finds warnings of its own that are not faults of the code, and must not stop
# a user's plain build.
option(FLAMELUX_WERROR "Treat warnings in project code as errors" OFF)
set(FLAMELUX_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(FLAMELUX_WERROR)
  list(APPEND FLAMELUX_WARNINGS -Werror)
endif()

function(flamelux_add_folders root)
  file(GLOB_RECURSE _lists RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${root}/*CMakeLists.txt)
  list(SORT _lists)
  foreach(_l IN LISTS _lists)
    get_filename_component(_dir ${_l} DIRECTORY)
    add_subdirectory(${CMAKE_SOURCE_DIR}/${_dir} ${CMAKE_BINARY_DIR}/${_dir})
  endforeach()
endfunction()

# Log lines and fatal errors name source files from the tree's root folder
# name on ("Flamelux/src/qio/context.cpp"), wherever the checkout lives. The
# compiler sees either the absolute path or, through ccache's base directory,
# the path relative to the build folder: both are mapped.
file(RELATIVE_PATH _flamelux_rel_root ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
string(REGEX REPLACE "/+$" "" _flamelux_rel_root "${_flamelux_rel_root}")
# ccache leaves prefix maps out of its hash, so the define below keys the
# cache on them: change its value whenever the maps change.
set(FLAMELUX_PREFIX_MAPS
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=Flamelux/
  -fmacro-prefix-map=${_flamelux_rel_root}/=Flamelux/
  -DFLAMELUX_PREFIX_MAP_VERSION=1)

function(_flamelux_common target)
  target_compile_options(${target} PRIVATE ${FLAMELUX_WARNINGS} ${FLAMELUX_PREFIX_MAPS})
endfunction()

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
#               [NEEDS <targets>...] [TSAN] [TIMEOUT s] [FIXTURES <fixture>...]
#               [ENVIRONMENT <suffix> <VAR=value>...])
# Builds one GoogleTest executable; every test in it becomes a CTest test
# labelled <package> (and tsan when TSAN is given). NEEDS names targets
# (programs the tests run) that must be built first; FIXTURES names CTest
# fixtures (set-up tests) that must have run before any of its tests.
# ENVIRONMENT runs every test a second time under the given variables, its
# names ending in <suffix>.
function(flamelux_test package name)
  cmake_parse_arguments(T "TSAN" "TIMEOUT" "SOURCES;DEPS;DEFINES;NEEDS;FIXTURES;ENVIRONMENT" ${ARGN})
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
  # Discovery flattens a list-valued property, so the labels (and a second
  # run's environment) are set by a script that CTest includes after the
  # discovered tests.
  set(_label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  set(_properties "LABELS \"${_labels}\"")
  if(T_FIXTURES)
    string(APPEND _properties " FIXTURES_REQUIRED \"${T_FIXTURES}\"")
  endif()
  file(WRITE ${_label_script}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ${_properties})\nendif()\n")
  if(T_ENVIRONMENT)
    list(POP_FRONT T_ENVIRONMENT _suffix)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_SUFFIX ${_suffix}
      TEST_LIST ${name}${_suffix}_TESTS
      PROPERTIES TIMEOUT ${T_TIMEOUT})
    file(APPEND ${_label_script}
      "if(${name}${_suffix}_TESTS)\n  set_tests_properties(\${${name}${_suffix}_TESTS} PROPERTIES ${_properties} ENVIRONMENT \"${T_ENVIRONMENT}\")\nendif()\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_label_script})
endfunction()

# flamelux_fuzz(<package> <name> SOURCES ... [DEPS ...] [CORPUS <dir>])
# A fuzz target fuzz_<name>: sources defining LLVMFuzzerTestOneInput. In the
# fuzzing build (one command, from the source folder):
#   CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DFLAMELUX_FUZZ=ON \
#     -DFLAMELUX_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo \
#     && cmake --build build/fuzz --target fuzzers
# it is a libFuzzer program (build/fuzz/tests/<package>/fuzz_<name> CORPUS_DIR
# -max_total_time=600, then -merge=1 new finds into the kept corpus). In
# every other build it is a replay program over files and directories
# (tests/support/fuzz_main.cpp), built with the tests so that CI compiles
# every target; with CORPUS, the kept corpus is replayed as a test of the
# package.
function(flamelux_fuzz package name)
  if(FLAMELUX_TSAN_ONLY)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  set(_target fuzz_${name})
  if(FLAMELUX_FUZZ)
    add_executable(${_target} ${F_SOURCES})
    target_link_options(${_target} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${_target} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/fuzz_main.cpp)
  endif()
  target_link_libraries(${_target} PRIVATE ${F_DEPS})
  target_include_directories(${_target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  _flamelux_common(${_target})
  set_property(GLOBAL APPEND PROPERTY FLAMELUX_FUZZERS ${_target})
  if(F_CORPUS AND NOT FLAMELUX_FUZZ)
    add_test(NAME ${_target}_corpus COMMAND ${_target} ${F_CORPUS})
    set_tests_properties(${_target}_corpus PROPERTIES LABELS ${package} TIMEOUT 120)
  endif()
endfunction()

# flamelux_bench(<name> SOURCES ... [DEPS ...])
function(flamelux_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  # Helpers the benchmarks share are included as "support/...".
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark benchmark::benchmark_main)
  _flamelux_common(${name})
endfunction()

# flamelux_embed_files(<output.cpp> HEADER <include path> NAMESPACE <ns> SYMBOL <name>
#                      FILES <name>=<path>... [COMMENT <text>])
# Generates <output.cpp> holding the files as byte arrays (tools/embed_files.cmake),
# regenerated when a file or the script changes; a hand-written header declares
# the table.
function(flamelux_embed_files output)
  cmake_parse_arguments(E "" "HEADER;NAMESPACE;SYMBOL;COMMENT" "FILES" ${ARGN})
  set(_paths "")
  foreach(_pair IN LISTS E_FILES)
    string(REGEX REPLACE "^[^=]*=" "" _path "${_pair}")
    list(APPEND _paths "${_path}")
  endforeach()
  list(JOIN E_FILES "|" _files)
  set(_script ${CMAKE_SOURCE_DIR}/tools/embed_files.cmake)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DHEADER=${E_HEADER} -DNAMESPACE=${E_NAMESPACE} -DSYMBOL=${E_SYMBOL}
            "-DFILES=${_files}" -P ${_script}
    DEPENDS ${_script} ${_paths}
    COMMENT "${E_COMMENT}"
    VERBATIM)
endfunction()
