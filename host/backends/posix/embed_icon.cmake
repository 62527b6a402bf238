# Embeds icons/32x32.png into plink_posix as a byte array: the executable's own icon on Linux.
set(_plink_icon_png "${PROJECT_SOURCE_DIR}/icons/32x32.png")
if(NOT EXISTS "${_plink_icon_png}")
  message(FATAL_ERROR "missing application icon: ${_plink_icon_png}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_plink_icon_png}")
file(READ "${_plink_icon_png}" _plink_icon_hex HEX)
string(LENGTH "${_plink_icon_hex}" _plink_icon_len)
math(EXPR _plink_icon_size "${_plink_icon_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _plink_icon_bytes "${_plink_icon_hex}")
set(_plink_icon_cpp "${PLINK_GENERATED_DIR}/embedded_icon_posix.cpp")
file(CONFIGURE OUTPUT "${_plink_icon_cpp}" CONTENT
"// Generated from icons/32x32.png; do not edit.
#include <cstddef>
namespace plink {
extern const unsigned char kEmbeddedIconPng[] = {${_plink_icon_bytes}};
extern const std::size_t kEmbeddedIconPngSize = ${_plink_icon_size};
}  // namespace plink
")
target_sources(plink_posix PRIVATE "${_plink_icon_cpp}")
