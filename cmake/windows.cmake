# The Windows build (MinGW-w64, tests under Wine): the program's whole logic with the win32 os backend.
# The embedded browser (WebView2) has no SDK or runtime on these machines, so no Windows shell backend
# and no client executable are built.

# Windows 10 and later, as the embedded browser requires.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00)

# The third-party libraries, cross-built from Debian's sources by scripts/windows-deps.sh.
set(PLINK_WIN_DEPS "${PROJECT_BINARY_DIR}/deps" CACHE PATH "Prefix of the cross-built libraries")
if(NOT EXISTS "${PLINK_WIN_DEPS}/.recipe")
  message(FATAL_ERROR "No cross-built libraries in ${PLINK_WIN_DEPS}: run scripts/windows-deps.sh first")
endif()
set(_d "${PLINK_WIN_DEPS}/lib")
set(PLINK_DEP_libsodium_LIBS "${_d}/libsodium.a")
set(PLINK_DEP_libsodium_DEFS SODIUM_STATIC)
set(PLINK_DEP_libcurl_LIBS "${_d}/libcurl.a" ws2_32 crypt32 bcrypt secur32 advapi32)
set(PLINK_DEP_libcurl_DEFS CURL_STATICLIB)
set(PLINK_DEP_libarchive_LIBS "${_d}/libarchive.a" /usr/x86_64-w64-mingw32/lib/libz.a bcrypt)
set(PLINK_DEP_libarchive_DEFS LIBARCHIVE_STATIC)
set(PLINK_DEP_libbrotlidec_LIBS "${_d}/libbrotlidec.a" "${_d}/libbrotlicommon.a")
set(PLINK_DEP_libbrotlienc_LIBS "${_d}/libbrotlienc.a" "${_d}/libbrotlicommon.a")
set(PLINK_DEP_icu-uc_LIBS "${_d}/libicuuc.a" "${_d}/libicudata.a")
set(PLINK_DEP_icu-uc_DEFS U_STATIC_IMPLEMENTATION)

# nlohmann-json is header-only: expose just its folder, never the build machine's /usr/include.
set(_plink_json_dir ${PROJECT_BINARY_DIR}/deps-json/include)
file(MAKE_DIRECTORY ${_plink_json_dir})
if(NOT EXISTS ${_plink_json_dir}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${_plink_json_dir}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_plink_json_dir})

if(PLINK_BUILD_TESTS)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
endif()
