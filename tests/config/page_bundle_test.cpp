/*
 * Tests the page bundle, a byte-ordered table of keyed brotli streams. find_page_entry looks up a
 * key exactly, and read_page decodes the entry it finds. The test fixture and the built-in pages
 * are compared with the files on disk, with the configured domain replaced in the pages that
 * contain it. Large streams must decode whether the input or the output is the bigger side. A cut,
 * damaged or over-long stream must read as absent. Brotli is called directly both to build inputs
 * and to confirm that its one-shot decoder rejects them as well.
 */
#include "host/config/page_bundle.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "plink_build_config.h"
#include "plink_test_pages.h"

namespace plink {
namespace {

namespace fs = std::filesystem;

// Reads a whole file as bytes. A file that fails to open gives an empty vector, which then fails
// the comparison instead of throwing.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Replaces every match from left to right and resumes after the inserted text, so a replacement
// that contains the searched text cannot loop forever.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Compresses at quality 5 into a buffer sized by the encoder's worst-case bound, then shrinks the
// buffer to the length the encoder wrote back through size.
std::vector<std::uint8_t> brotli(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(), data.data(), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

const fs::path kFixtures = PLINK_FIXTURE_DIR;

// Byte-wise order puts "/docs/index.html" before "/icon.svg" and "/two words.txt" after
// "/styles.css".
TEST(PageBundle, FixtureHoldsEveryFileUnderItsKeyInByteOrder) {
  std::vector<std::string> keys;
  for (const PageEntry& e : test_pages::fixture.entries) keys.emplace_back(e.key);
  const std::vector<std::string> expected = {"/docs/index.html", "/icon.svg",  "/index.html",  "/logo.png",
                                             "/main.js",         "/notes.txt", "/settings.html", "/styles.css",
                                             "/two words.txt"};
  EXPECT_EQ(keys, expected);
}

TEST(PageBundle, ReadsBackTheFilesWithTheDomainReplacedInPagesOnly) {
  for (const char* name : {"logo.png", "styles.css", "notes.txt", "two words.txt", "docs/index.html", "icon.svg"}) {
    SCOPED_TRACE(name);
    const auto page = read_page(test_pages::fixture, std::string("/") + name);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(*page, file_bytes(kFixtures / name));
  }
  // These two files contain the domain, so the page must differ from the file on disk and match it
  // once the same replacement is applied.
  for (const char* name : {"index.html", "main.js"}) {
    SCOPED_TRACE(name);
    const auto page = read_page(test_pages::fixture, std::string("/") + name);
    ASSERT_TRUE(page.has_value());
    const auto original = file_bytes(kFixtures / name);
    const std::string expected =
        replaced(std::string(original.begin(), original.end()), "vimbala.example", "site.test");
    // Guards against a fixture that lost the domain, where the equality below would then prove
    // nothing.
    EXPECT_NE(std::string(original.begin(), original.end()), expected);
    EXPECT_EQ(std::string(page->begin(), page->end()), expected);
  }
}

TEST(PageBundle, LookupIsExactAndCaseSensitive) {
  // Near misses in case, leading slash, trailing slash, extension, empty key and bare root. No
  // normalisation happens at this level.
  for (const char* key : {"/Index.html", "index.html", "/index.html/", "/index", "", "/", "/docs", "/INDEX.HTML"}) {
    EXPECT_FALSE(read_page(test_pages::fixture, key).has_value()) << key;
    EXPECT_EQ(find_page_entry(test_pages::fixture, key), nullptr) << key;
  }
  EXPECT_FALSE(read_page(PageBundle{}, "/index.html").has_value());
}

// Inputs large enough to take many 4096-byte pieces in and many windows out.
struct Streams {
  std::vector<std::uint8_t> noisy;      // hardly compressible: many input pieces
  std::vector<std::uint8_t> repetitive;  // compresses ~1000:1: many output windows per piece
  // Brotli forms of the two inputs above, used directly as entry data.
  std::vector<std::uint8_t> noisy_z, repetitive_z;
};

// Built once per process through a lambda-initialised static, because compressing both inputs is
// the costly step. Seed 7 makes the noisy bytes the same on every run.
const Streams& streams() {
  static const Streams s = [] {
    Streams r;
    std::mt19937 rng(7);
    r.noisy.resize(150000);
    for (auto& b : r.noisy) b = static_cast<std::uint8_t>(rng() % 200);
    const std::string line = "the quick brown fox jumps over the lazy dog\n";
    // 40000 copies of a 44-byte line, 1,760,000 bytes in all.
    for (int i = 0; i < 40000; ++i) r.repetitive.insert(r.repetitive.end(), line.begin(), line.end());
    r.noisy_z = brotli(r.noisy);
    r.repetitive_z = brotli(r.repetitive);
    return r;
  }();
  return s;
}

// Wraps a single entry as a bundle without copying, so the entry must outlive the returned bundle.
PageBundle one_entry(const PageEntry& entry) { return PageBundle{std::span<const PageEntry>(&entry, 1)}; }

TEST(PageBundle, StreamsLargeEntriesOfEitherShape) {
  const Streams& s = streams();
  // These bounds prove both shapes are exercised: the noisy stream spans more than eight 4096-byte
  // input pieces, while the repetitive one fits in a single piece.
  ASSERT_GT(s.noisy_z.size(), 8 * 4096u);
  ASSERT_LT(s.repetitive_z.size(), 4096u);
  const PageEntry entries[] = {{"/noisy.bin", s.noisy_z}, {"/repetitive.txt", s.repetitive_z}};
  const PageBundle bundle{entries};
  EXPECT_EQ(read_page(bundle, "/noisy.bin"), s.noisy);
  EXPECT_EQ(read_page(bundle, "/repetitive.txt"), s.repetitive);
}

TEST(PageBundle, DamagedOrTruncatedEntriesAreAbsent) {
  const Streams& s = streams();
  const auto& z = s.noisy_z;
  std::vector<std::vector<std::uint8_t>> bad;
  // Cut points include empty, one byte, and the 4096 boundary from either side, so a truncation
  // landing exactly between input pieces is covered.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
                          z.size() / 2, z.size() - 1}) {
    bad.emplace_back(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(cut));
  }
  bad.push_back(bytes("this is not a brotli stream at all"));
  bad.emplace_back(64, 0xFF);
  auto small = brotli(bytes("<!DOCTYPE html><p>x</p>"));
  // A small complete stream missing only its final byte.
  small.resize(small.size() - 1);
  bad.push_back(small);

  // Entries before this index also fail the one-shot decoder. Entries after it decode one-shot,
  // but read_page must still reject them.
  const std::size_t undecodable = bad.size();
  // A whole stream with bytes after its end decodes one-shot, but is not the entry the bundler wrote.
  auto trailing = z;
  trailing.push_back(0);
  bad.push_back(trailing);

  for (std::size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    if (i < undecodable) {
      // The one-shot decoder agrees that these do not decode.
      std::vector<std::uint8_t> out(s.noisy.size() + 16);
      std::size_t out_size = out.size();
      ASSERT_NE(BrotliDecoderDecompress(bad[i].size(), bad[i].data(), &out_size, out.data()),
                BROTLI_DECODER_RESULT_SUCCESS);
    }
    const PageEntry entry{"/x", bad[i]};
    EXPECT_FALSE(read_page(one_entry(entry), "/x").has_value());
  }
}

// The production bundle is exactly src/ as it is now, with the configured domain in the pages.
TEST(PageBundle, BuiltInPagesAreTheSourceFolder) {
  const fs::path src = PLINK_PAGES_DIR;
  std::vector<std::string> keys;
  for (const PageEntry& e : built_in_pages().entries) keys.emplace_back(e.key);
  // The ten files of the pages, in the table's byte-wise order.
  ASSERT_EQ(keys, (std::vector<std::string>{"/index.html", "/logo.png", "/main.js", "/settings.css", "/settings.html",
                                            "/settings.js", "/sidebar.css", "/sidebar.html", "/sidebar.js",
                                            "/styles.css"}));
  ASSERT_TRUE(fs::is_directory(src)) << src;
  std::vector<std::string> on_disk;
  // Turns every regular file under src into a key with "/" separators, so the bundle must hold
  // every file and nothing more.
  for (const auto& f : fs::recursive_directory_iterator(src)) {
    if (f.is_regular_file()) on_disk.push_back("/" + f.path().lexically_relative(src).generic_string());
  }
  // std::string compares chars as unsigned bytes, which matches the order of the table.
  std::sort(on_disk.begin(), on_disk.end());
  ASSERT_EQ(keys, on_disk);
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const auto page = read_page(built_in_pages(), key);
    ASSERT_TRUE(page.has_value());
    const auto original = file_bytes(src / key.substr(1));
    std::string expected(original.begin(), original.end());
    const std::string ext = fs::path(key).extension().string();
    // Only HTML, JS and CSS files get the domain replaced; every other file must match byte for
    // byte.
    if (ext == ".html" || ext == ".js" || ext == ".css") expected = replaced(expected, "vimbala.example", build::kSiteDomain);
    EXPECT_EQ(std::string(page->begin(), page->end()), expected);
  }
}

}  // namespace
}  // namespace plink
