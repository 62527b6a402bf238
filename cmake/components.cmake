# Tests and fuzz targets of a library under host/lib/<name>, from tests/lib/<name>/.

# plink_library_tests(<name>): plink_<name>_test from tests/lib/<name>/<name>_test.cpp.
function(plink_library_tests name)
  if(NOT PLINK_BUILD_TESTS)
    return()
  endif()
  set(target plink_${name}_test)
  add_executable(${target} ${PROJECT_SOURCE_DIR}/tests/lib/${name}/${name}_test.cpp)
  target_link_libraries(${target} PRIVATE plink_${name} GTest::gtest_main)
  plink_warnings(${target})
  plink_gtest(${target})
endfunction()

# plink_library_fuzz(<name> <seconds>): plink_<name>_fuzz from tests/lib/<name>/<name>_fuzz.cpp, run by ctest
# for a bounded time (label fuzz). The library is instrumented too, so the fuzzer sees its branches.
function(plink_library_fuzz name seconds)
  if(NOT PLINK_FUZZ)
    return()
  endif()
  set(sanitizers -fsanitize=fuzzer,address,undefined)
  target_compile_options(plink_${name} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  set(target plink_${name}_fuzz)
  add_executable(${target} ${PROJECT_SOURCE_DIR}/tests/lib/${name}/${name}_fuzz.cpp)
  target_link_libraries(${target} PRIVATE plink_${name})
  target_compile_options(${target} PRIVATE ${sanitizers})
  target_link_options(${target} PRIVATE ${sanitizers})
  plink_warnings(${target})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${target}_run COMMAND ${target} -max_total_time=${seconds} ${corpus})
  set_tests_properties(${target}_run PROPERTIES LABELS fuzz)
endfunction()

# plink_pkg(<PREFIX> <module>): the imported target PkgConfig::<PREFIX> for a third-party library. On
# Linux it comes from pkg-config; the Windows build describes its cross-built static libraries in
# PLINK_DEP_<module>_LIBS / _DEFS (see windows.cmake).
function(plink_pkg prefix module)
  if(TARGET PkgConfig::${prefix})
    return()
  endif()
  if(NOT WIN32)
    pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${module})
    return()
  endif()
  if(NOT DEFINED PLINK_DEP_${module}_LIBS)
    message(FATAL_ERROR "the Windows build has no library ${module}")
  endif()
  add_library(PkgConfig::${prefix} INTERFACE IMPORTED)
  set_target_properties(PkgConfig::${prefix} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${PLINK_WIN_DEPS}/include"
    INTERFACE_LINK_LIBRARIES "${PLINK_DEP_${module}_LIBS}"
    INTERFACE_COMPILE_DEFINITIONS "${PLINK_DEP_${module}_DEFS}")
endfunction()

# plink_gtest(<target> [WHOLE] [PROPERTIES <name> <value>...]): registers a GoogleTest binary with ctest, a
# test per case. Under an emulator (the Windows build under Wine) the binary runs once as a whole
# instead: a Wine start per case would cost minutes, and the failing cases show in its output. WHOLE does
# the same everywhere, for a binary of many small cases that each process would set up again.
function(plink_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WHOLE" "" "PROPERTIES")
  if(CMAKE_CROSSCOMPILING OR arg_WHOLE)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES TIMEOUT 240 ${arg_PROPERTIES})
  elseif(arg_PROPERTIES)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${arg_PROPERTIES})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
