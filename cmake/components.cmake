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
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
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
