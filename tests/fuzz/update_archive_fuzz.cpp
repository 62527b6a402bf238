// The ZIP payload reader, extracting each input into a fresh folder beside a canary folder. After every
// input: the extraction folder is still a folder (not a file, not a link), nothing beside it appeared, the
// canary folder is exactly as it was, and no link exists inside the folder (links are refused).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <string>
#include <tuple>

#include "host/services/update_archive.h"

namespace {

namespace fs = std::filesystem;

// What a folder holds, links not followed: per relative path its type, permissions and bytes or link target.
using Snapshot = std::map<std::string, std::tuple<fs::file_type, fs::perms, std::string>>;

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Snapshot snapshot(const fs::path& folder) {
  Snapshot out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const fs::file_status status = e.symlink_status();
    std::string bytes;
    if (status.type() == fs::file_type::regular) bytes = contents(e.path());
    if (status.type() == fs::file_type::symlink) bytes = fs::read_symlink(e.path()).string();
    out[fs::relative(e.path(), folder).string()] = {status.type(), status.permissions(), bytes};
  }
  return out;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

struct Place {
  fs::path root;
  fs::path canary;
  fs::path out;
  Snapshot canary_before;

  Place() {
    std::string tmpl = (fs::temp_directory_path() / "plink-zip-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    canary = root / "canary";
    out = root / "out";
    fs::create_directories(canary / "sub");
    std::ofstream(canary / "planted.exe", std::ios::binary) << "MZ planted";
    std::ofstream(canary / "sub" / "keep.txt", std::ios::binary) << "keep";
    fs::create_symlink("../planted.exe", canary / "sub" / "link.exe");
    canary_before = snapshot(canary);
  }
};

Place& place() {
  static Place* p = [] {
    auto* made = new Place;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(place().root, ignored);
    });
    return made;
  }();
  return *p;
}

// Entries may carry any permissions; owner rights back on every folder so that it can be emptied.
void remove_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::symlink_status(folder, ec).type() == fs::file_type::directory) {
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->symlink_status().type() == fs::file_type::directory) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
  }
  fs::remove_all(folder, ec);
  if (ec || fs::exists(fs::symlink_status(folder))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Place& p = place();
  fs::create_directory(p.out);
  (void)plink::extract_zip_archive(std::span<const std::uint8_t>(data, size), p.out);

  if (fs::symlink_status(p.out).type() != fs::file_type::directory) __builtin_trap();
  if (names_in(p.root) != std::set<std::string>{"canary", "out"}) __builtin_trap();
  if (snapshot(p.canary) != p.canary_before) __builtin_trap();
  for (const auto& e : fs::recursive_directory_iterator(p.out)) {
    if (e.symlink_status().type() == fs::file_type::symlink) __builtin_trap();
  }
  remove_folder(p.out);
  return 0;
}
