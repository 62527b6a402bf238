# The Windows build (MinGW-w64, tests under Wine): the program's logic that needs no third-party library
# beyond the header-only JSON reader, with the win32 os backend. The embedded browser (WebView2) has no SDK
# or runtime on these machines, so no Windows shell backend and no client executable are built.

# nlohmann-json is header-only: expose just its folder, never the build machine's /usr/include.
set(_plink_json_dir ${PROJECT_BINARY_DIR}/deps/include)
file(MAKE_DIRECTORY ${_plink_json_dir})
if(NOT EXISTS ${_plink_json_dir}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${_plink_json_dir}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_plink_json_dir})

enable_testing()
if(PLINK_BUILD_TESTS)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
  include(GoogleTest)
endif()

# Libraries of our own without third-party dependencies.
foreach(lib IN ITEMS semver rfc3339 base64 command_args)
  if(EXISTS ${PROJECT_SOURCE_DIR}/host/lib/${lib}/CMakeLists.txt)
    add_subdirectory(host/lib/${lib})
  endif()
endforeach()

add_subdirectory(host/platform)

# The program's logic that runs against the os contract alone.
set(_plink_win_core "")
foreach(src IN ITEMS
    host/shell/run_state.cpp host/shell/run_log.cpp host/shell/user_agent.cpp
    host/services/autostart_registry.cpp host/services/diagnostics.cpp host/services/installer_command.cpp)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${src})
    list(APPEND _plink_win_core ${PROJECT_SOURCE_DIR}/${src})
  endif()
endforeach()
add_library(plink_core_win STATIC ${_plink_win_core})
target_link_libraries(plink_core_win PUBLIC plink_platform)
plink_warnings(plink_core_win)

if(PLINK_BUILD_TESTS)
  add_subdirectory(tests/win32)
endif()
