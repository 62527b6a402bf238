// Signatures are made by the minisign tool at test time, with a key pair made for the run.
#include "host/lib/minisign/minisign.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/lib/base64/base64.h"
#include "tests/support/temp_folder.h"

namespace plink::minisign {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// These are the full error texts from verify_update_signature that the tests below compare
// exactly.
constexpr char kVerifyFailed[] = "The signature verification failed";
constexpr char kInvalidEncoding[] = "Invalid encoding in minisign data";
constexpr char kUnsupported[] = "This signature algorithm is not supported by this implementation";
constexpr char kOtherKey[] = "The signature was created with a different key than the one provided";
constexpr char kNotText[] =
    "The signature could not be decoded. It must be the Base64 text of a minisign signature file.";

// Wraps s in single quotes for the shell and turns each embedded quote into '\'', so a path or
// comment reaches minisign as one argument.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Reads in binary mode, so CR and NUL bytes come back unchanged.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string b64(std::string_view s) { return base64::encode(bytes(s)); }
std::string b64(const std::vector<std::uint8_t>& v) { return base64::encode(v); }

// A Base64 text that fails to decode is recorded as a test failure and gives an empty string.
std::string unb64(std::string_view s) {
  auto d = base64::decode(s);
  EXPECT_TRUE(d.ok()) << s;
  return d.ok() ? std::string(d.value().begin(), d.value().end()) : std::string();
}

// Splits on \n. getline drops the separator, so each line of a CRLF file keeps its trailing \r,
// and a final line end adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Puts eol after every line, so the result always ends with a line end. The tests pass \r\n here
// to build CRLF files.
std::string join_lines(const std::vector<std::string>& lines, const char* eol = "\n") {
  std::string out;
  for (const auto& l : lines) out += l + eol;
  return out;
}

// Rewrites the binary content of one Base64 line of a minisign file text.
std::string edit_line(const std::string& file, std::size_t index, void (*edit)(std::string&)) {
  // lines.at throws if index is past the last line. The result is always joined with \n, whatever
  // line ends the input had.
  auto lines = lines_of(file);
  std::string bin = unb64(lines.at(index));
  edit(bin);
  lines[index] = b64(bin);
  return join_lines(lines);
}

// Fixture that runs the minisign tool through the shell. Key pairs a and b are made once per suite
// in a temporary folder, and ready_ records whether that worked. Each test is skipped when it did
// not, so a machine without the tool reports skips instead of failures.
class MinisignTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // `command -v` exits non-zero when minisign is not on PATH, and returning here leaves ready_
    // false.
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) return;
    folder_ = new plink::testing::TempFolder("plink_minisign_");
    // dir_ points into folder_, so it is valid only while folder_ lives, and TearDownTestSuite
    // clears both together.
    dir_ = &folder_->path();
    for (const char* name : {"a", "b"}) {
      // -W asks for no password, so the key pair can be made without any input. Output is silenced
      // because only the exit status is checked.
      const std::string cmd = "minisign -G -W -p " + quote((*dir_ / (std::string(name) + ".pub")).string()) +
                              " -s " + quote((*dir_ / (std::string(name) + ".key")).string()) + " >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) return;
    }
    ready_ = true;
  }
  // This also runs when setup returned early. folder_ may then still be null, and deleting null
  // does nothing.
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "the minisign tool is not installed or could not make a key pair";
  }

  // The verifier gets the Base64 of the whole .pub file text, comment line included, not just the
  // key line.
  static std::string pubkey(const char* name = "a") { return b64(read_file(*dir_ / (std::string(name) + ".pub"))); }

  enum class Form { kPrehashed, kLegacy };
  // The signature file text for `payload`; an empty comment keeps the tool's default trusted comment.
  static std::string sign(std::string_view payload, const std::string& comment, Form form = Form::kPrehashed,
                          const char* key = "a") {
    // Every call writes to the same two file names, so each signing overwrites the payload and
    // signature of the call before it.
    const fs::path file = *dir_ / "payload.bin";
    const fs::path sig = *dir_ / "payload.minisig";
    write_file(file, payload);
    // Removing the old signature first means a failed signing cannot hand back the previous call's
    // file.
    fs::remove(sig);
    std::string cmd = "minisign -S -W -s " + quote((*dir_ / (std::string(key) + ".key")).string()) + " -m " +
                      quote(file.string()) + " -x " + quote(sig.string());
    // -l asks for a legacy signature over the raw payload instead of the default prehashed one.
    if (form == Form::kLegacy) cmd += " -l";
    if (!comment.empty()) cmd += " -t " + quote(comment);
    cmd += " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_file(sig);
  }

  static std::string verify(std::string_view payload, const std::string& sig_file, const std::string& key,
                            std::string_view version = "1.2.0") {
    // The signature file is passed as Base64 text, the same outer layer the update check receives.
    // An ok status becomes the word "ok" so that results compare as plain strings.
    auto s = verify_update_signature(bytes(payload), b64(sig_file), key, version);
    return s.ok() ? "ok" : s.error();
  }

  // Inline statics let every test in the suite share one folder and key pair without a definition
  // outside the class.
  static inline plink::testing::TempFolder* folder_ = nullptr;
  static inline const fs::path* dir_ = nullptr;
  static inline bool ready_ = false;
};

// Holds a NUL byte: the length must come from the literal, not from strlen.
constexpr std::string_view kPayload = "MZ\x90\x00 installer bytes\n"sv;

// Each form is signed fresh and then checked against three changes to the payload: a flipped bit,
// a dropped last byte and an added byte.
TEST_F(MinisignTool, BothSignatureFormsVerifyAndCatchPayloadChanges) {
  for (Form form : {Form::kPrehashed, Form::kLegacy}) {
    SCOPED_TRACE(form == Form::kLegacy ? "legacy" : "prehashed");
    const std::string sig = sign(kPayload, "", form);
    EXPECT_EQ(verify(kPayload, sig, pubkey()), "ok");
    std::string flipped(kPayload);
    // Byte 5 lies after the NUL in kPayload, so this flip is caught only if the full length of the
    // payload is what gets verified.
    flipped[5] ^= 0x01;
    EXPECT_EQ(verify(flipped, sig, pubkey()), kVerifyFailed);
    EXPECT_EQ(verify(kPayload.substr(0, kPayload.size() - 1), sig, pubkey()), kVerifyFailed);
    EXPECT_EQ(verify(std::string(kPayload) + "x", sig, pubkey()), kVerifyFailed);
  }
  // An empty payload must still sign and verify, so zero length is a valid input.
  const std::string empty_sig = sign("", "");
  EXPECT_EQ(verify("", empty_sig, pubkey()), "ok");
}

TEST_F(MinisignTool, SignedVersionMustMatchTheOfferedOne) {
  struct Case {
    const char* comment;
    const char* offered;
    bool accepted;
  };
  // The signed version is the first tab-separated trusted-comment field that starts with
  // "version:", and a comment without one accepts any offered version. Leading v's are ignored on
  // both sides for full versions, so vv1.2.0 matches v1.2.0. v1.2 and vnightly do not match their
  // bare forms. Build metadata counts, so +b.7 must be offered as well.
  const Case cases[] = {
      {"version:1.2.0", "1.2.0", true},
      {"version:1.2.0", "v1.2.0", true},
      {"version:v1.2.0", "1.2.0", true},
      {"version:vv1.2.0", "v1.2.0", true},
      {"timestamp:1700000000\tfile:app.exe\tversion:2.0.0-rc.1+b.7", "2.0.0-rc.1+b.7", true},
      {"timestamp:1700000000\tversion:2.0.0-rc.1+b.7", "2.0.0-rc.1", false},
      {"version:2.0.0-rc.1", "2.0.0-rc.2", false},
      {"version:1.2.0", "1.2.1", false},
      {"version:1.2.0\tversion:9.9.9", "1.2.0", true},  // the first field counts
      {"version:nightly", "nightly", true},              // not a version: compared as text
      {"version:nightly", "vnightly", false},
      {"version:1.2", "v1.2", false},
      {"version:", "1.2.0", false},
      {"xversion:9.9.9\tVersion:9.9.9", "1.2.0", true},  // no field begins with "version:"
      {"timestamp:1 version:9.9.9", "1.2.0", true},      // only tabs separate fields
  };
  for (const Case& c : cases) {
    const std::string sig = sign(kPayload, c.comment);
    const std::string got = verify(kPayload, sig, pubkey(), c.offered);
    if (c.accepted) {
      EXPECT_EQ(got, "ok") << c.comment << " / " << c.offered;
    } else {
      // Only the start of the message is checked because the text embeds both versions. The full
      // wording is pinned once below.
      EXPECT_TRUE(got.starts_with("The update was signed for version ")) << c.comment << " / " << got;
    }
  }
  const std::string sig = sign(kPayload, "version:v1.3.0");
  EXPECT_EQ(verify(kPayload, sig, pubkey(), "1.2.0"),
            "The update was signed for version v1.3.0 but the update endpoint announced version 1.2.0. The endpoint "
            "response may have been tampered with to force installing a different release.");
}

TEST_F(MinisignTool, TamperedSignatureFilesAreRefused) {
  const std::string sig = sign(kPayload, "version:1.2.0");
  ASSERT_EQ(verify(kPayload, sig, pubkey()), "ok");
  auto lines = lines_of(sig);
  // The four lines are the untrusted comment, the Base64 signature, the trusted comment and the
  // Base64 global signature. The cases below edit them by these indexes.
  ASSERT_EQ(lines.size(), 4U);

  struct Case {
    const char* what;
    std::string file;
    const char* result;
  };
  std::vector<std::string> comment_changed = lines;
  comment_changed[2] = "trusted comment: version:1.2.1";
  std::vector<std::string> comment_extended = lines;
  comment_extended[2] += "\tx";
  std::vector<std::string> untrusted_changed = lines;
  untrusted_changed[0] = "untrusted comment: anything at all";
  // Any change to the trusted comment breaks the global signature, while the untrusted comment may
  // change freely, and CRLF or a missing final line end still verify. In the decoded signature
  // line, bytes 0-1 give the algorithm and bytes 2-9 the key id. So flipping byte 2 reports
  // another key, and flipping byte 40, inside the signature, reports a failed check. Lengths and
  // the "trusted comment: " prefix are checked exactly, and any change there gives
  // kInvalidEncoding.
  const Case cases[] = {
      {"trusted comment changed", join_lines(comment_changed), kVerifyFailed},
      {"trusted comment extended", join_lines(comment_extended), kVerifyFailed},
      {"untrusted comment changed", join_lines(untrusted_changed), "ok"},
      {"CRLF line ends", join_lines(lines, "\r\n"), "ok"},
      {"no final line end", join_lines(lines).substr(0, sig.size() - 1), "ok"},
      {"key id changed", edit_line(sig, 1, [](std::string& b) { b[2] ^= 0x01; }), kOtherKey},
      {"signature byte flipped", edit_line(sig, 1, [](std::string& b) { b[40] ^= 0x01; }), kVerifyFailed},
      {"global signature flipped", edit_line(sig, 3, [](std::string& b) { b[0] ^= 0x01; }), kVerifyFailed},
      {"prehashed claimed as legacy", edit_line(sig, 1, [](std::string& b) { b[1] = 'd'; }), kVerifyFailed},
      {"unknown algorithm", edit_line(sig, 1, [](std::string& b) { b[1] = 'x'; }), kUnsupported},
      {"signature line short", edit_line(sig, 1, [](std::string& b) { b.pop_back(); }), kInvalidEncoding},
      {"global signature long", edit_line(sig, 3, [](std::string& b) { b += 'x'; }), kInvalidEncoding},
      {"trusted prefix missing", join_lines({lines[0], lines[1], "trusted comment:version:1.2.0", lines[3]}),
       kInvalidEncoding},
      {"global signature missing", join_lines({lines[0], lines[1], lines[2]}), kInvalidEncoding},
      {"comment line only", join_lines({lines[0]}), kInvalidEncoding},
      {"empty file", "", kInvalidEncoding},
      {"signature line not Base64", join_lines({lines[0], lines[1] + " ", lines[2], lines[3]}), kInvalidEncoding},
  };
  for (const Case& c : cases) EXPECT_EQ(verify(kPayload, c.file, pubkey()), c.result) << c.what;
}

TEST_F(MinisignTool, KeyOfAnotherPairIsRefused) {
  const std::string sig_a = sign(kPayload, "version:1.2.0");
  // Pair b has its own key id, so the mismatch is reported as another key rather than as a failed
  // check.
  EXPECT_EQ(verify(kPayload, sig_a, pubkey("b")), kOtherKey);
  // Same key id, other key: only the signature check can tell.
  const std::string key_a = read_file(*dir_ / "a.pub");
  const std::string key_b = read_file(*dir_ / "b.pub");
  // Bytes 2 to 9 of the decoded key line are the key id, which the forged key copies from pair a.
  const std::string id_a = unb64(lines_of(key_a)[1]).substr(2, 8);
  // An edit that changes nothing just gives back b's key file joined with \n, ready to be split
  // again.
  std::string forged = edit_line(key_b, 1, [](std::string&) {});
  auto forged_lines = lines_of(forged);
  std::string bin = unb64(forged_lines[1]);
  bin.replace(2, 8, id_a);
  forged_lines[1] = b64(bin);
  // The forged key carries a's id with b's key bytes, so the id check passes and only the
  // signature check can reject it.
  EXPECT_EQ(verify(kPayload, sig_a, b64(join_lines(forged_lines))), kVerifyFailed);
}

TEST_F(MinisignTool, MalformedKeysAndOuterLayer) {
  const std::string sig = sign(kPayload, "");
  const std::string key_file = read_file(*dir_ / "a.pub");
  const auto key_lines = lines_of(key_file);
  struct Case {
    const char* what;
    std::string key;
    std::string signature;
    const char* result;
  };
  const std::string good_sig = b64(sig);
  const std::string good_key = b64(key_file);
  // Errors come from three layers in turn: the outer Base64 text, then whether the decoded bytes
  // are valid UTF-8, then the minisign lines inside. Base64 errors pass through with the decoder's
  // own wording, and invalid UTF-8, an encoded surrogate included, gives kNotText. An upper-case
  // 'D' in the key's algorithm bytes still verifies.
  const Case cases[] = {
      {"key with upper-case algorithm",
       b64(edit_line(key_file, 1, [](std::string& b) { b[1] = 'D'; })), good_sig, "ok"},
      {"key CRLF", b64(join_lines(key_lines, "\r\n")), good_sig, "ok"},
      {"key text with a space", good_key.substr(0, 10) + " " + good_key.substr(10), good_sig,
       "Invalid symbol 32, offset 10."},
      {"key Base64 truncated by one", good_key.substr(0, good_key.size() - 1), good_sig, "Invalid padding"},
      {"key not UTF-8", b64(std::vector<std::uint8_t>{'a', 0xc0, 0x80, '\n'}), good_sig, kNotText},
      {"key a surrogate", b64(std::vector<std::uint8_t>{0xed, 0xa0, 0x80}), good_sig, kNotText},
      {"key one line", b64(key_lines[0] + "\n"), good_sig, kInvalidEncoding},
      {"key empty", "", good_sig, kInvalidEncoding},
      {"key line short", b64(edit_line(key_file, 1, [](std::string& b) { b.pop_back(); })), good_sig,
       kInvalidEncoding},
      {"key other algorithm", b64(edit_line(key_file, 1, [](std::string& b) { b[0] = 'X'; })), good_sig,
       kUnsupported},
      {"signature not Base64", good_key, "!" + good_sig, "Invalid symbol 33, offset 0."},
      {"signature length", good_key, good_sig.substr(0, 5), "Invalid input length: 5"},
      {"signature last symbol", good_key, "Zh==", "Invalid last symbol 104, offset 1."},
      {"signature not UTF-8", good_key, b64(std::vector<std::uint8_t>{0xff, 0xfe, '\n'}), kNotText},
      // The key is read before the signature.
      {"both bad", "Zh==", "!", "Invalid last symbol 104, offset 1."},
  };
  for (const Case& c : cases) {
    // The signature is the second argument and the key the third, the reverse of the table's field
    // order.
    auto s = verify_update_signature(bytes(kPayload), c.signature, c.key, "1.2.0");
    EXPECT_EQ(s.ok() ? std::string("ok") : s.error(), c.result) << c.what;
  }
}

}  // namespace
}  // namespace plink::minisign
