// The executable's own resources, read back through the Win32 calls the program and Windows use.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/backends/win32/win32_os.h"
#include "host/config/app_context.h"

namespace plink {
namespace {

// An unreadable file yields an empty vector, which the size assertion in the icon test then
// rejects.
std::vector<std::uint8_t> read_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ProductResources, MainIconDecodesToTheIconFilesImageAtTheSystemSize) {
  auto os = make_win32_os();
  // The default window icon is expected at the system icon size, so the reference pixels only
  // apply when that size is 32.
  ASSERT_EQ(GetSystemMetrics(SM_CXICON), 32) << "the reference pixels are of the 32x32 image";
  auto icon = load_default_window_icon(*os);
  ASSERT_TRUE(icon.has_value());
  ASSERT_EQ(icon->width, 32u);
  ASSERT_EQ(icon->height, 32u);
  // Raw RGBA reference bytes, 32*32*4 = 4096 of them.
  const auto want = read_bytes(PLINK_ICON_REFERENCE);
  ASSERT_EQ(want.size(), 32u * 32u * 4u);
  ASSERT_EQ(icon->rgba.size(), want.size());
  int wrong = 0;
  for (std::size_t i = 0; i < want.size(); i += 4) {
    if (std::equal(want.begin() + i, want.begin() + i + 4, icon->rgba.begin() + i)) continue;
    // Only the first five mismatching pixels are reported in detail, while every mismatch is
    // counted. Byte offset 132 is pixel 33, printed as 1,1.
    if (++wrong <= 5) {
      ADD_FAILURE() << "pixel " << i / 4 % 32 << "," << i / 4 / 32 << ": got " << int(icon->rgba[i]) << ","
                    << int(icon->rgba[i + 1]) << "," << int(icon->rgba[i + 2]) << "," << int(icon->rgba[i + 3])
                    << " want " << int(want[i]) << "," << int(want[i + 1]) << "," << int(want[i + 2]) << ","
                    << int(want[i + 3]);
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(ProductResources, IconGroupHoldsTheSixSizes) {
  HRSRC group = FindResourceW(nullptr, MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
  ASSERT_NE(group, nullptr);
  const auto* dir = static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, group)));
  ASSERT_NE(dir, nullptr);
  // Group directory layout: a 6-byte header with the little-endian entry count in bytes 4 and 5,
  // followed by 14-byte entries.
  const int count = dir[4] | dir[5] << 8;
  std::vector<int> sizes;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* entry = dir + 6 + 14 * i;  // GRPICONDIRENTRY
    // A width byte of 0 stands for 256. Bytes 6 and 7 of each entry hold the bit count, which must
    // be 32 for every size.
    sizes.push_back(entry[0] == 0 ? 256 : entry[0]);
    EXPECT_EQ(entry[6] | entry[7] << 8, 32) << "bits per pixel of entry " << i;
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

std::wstring version_string(const std::vector<char>& block, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT length = 0;
  std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) return L"<none>";
  return std::wstring(value, length > 0 ? length - 1 : 0);
}

TEST(ProductResources, VersionBlockIsLanguageNeutralUnicodeWithTheProductsNames) {
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(self, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(self, 0, size, block.data()));

  struct Translation {
    WORD language, codepage;
  }* translation = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  // The size check shows there is exactly one translation entry.
  ASSERT_EQ(length, sizeof(Translation));
  EXPECT_EQ(translation->language, 0x0000);
  EXPECT_EQ(translation->codepage, 1200);

  EXPECT_EQ(version_string(block, L"CompanyName"), L"tavrin");
  EXPECT_EQ(version_string(block, L"FileDescription"), L"vimbalaPlink");
  EXPECT_EQ(version_string(block, L"ProductName"), L"vimbalaPlink");
  const std::string version = kAppVersion;
  // Widened by copying each char, which matches only when the version string is ASCII.
  EXPECT_EQ(version_string(block, L"FileVersion"), std::wstring(version.begin(), version.end()));
  EXPECT_EQ(version_string(block, L"ProductVersion"), std::wstring(version.begin(), version.end()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The high word holds major and the low word minor; the LS half holds patch in its high word and
  // zero in its low word.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(PLINK_VERSION_MINOR, PLINK_VERSION_MAJOR));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, PLINK_VERSION_PATCH));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
}

TEST(ProductResources, ManifestAsksForCommonControlsSix) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const char* text = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
  std::string manifest(text, SizeofResource(nullptr, found));
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos)
      << manifest;
  // Its only content is that dependency.
  EXPECT_EQ(manifest.find("<trustInfo"), std::string::npos);
  EXPECT_EQ(manifest.find("<application"), std::string::npos);
}

}  // namespace
}  // namespace plink
