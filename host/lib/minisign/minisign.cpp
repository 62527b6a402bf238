/*
 * Verifies an update payload against a minisign signature and public key, both given as Base64 of
 * a whole minisign file. Each file is Base64-decoded, checked to be UTF-8 text and split into
 * lines. Its second line is decoded again into a two-byte algorithm tag, an 8-byte key id and the
 * key or signature. verify_update_signature then requires matching key ids and checks the
 * signature over the payload (or over its BLAKE2b hash). It also checks the global signature over
 * signature plus trusted comment, and finally compares any signed version with the announced one.
 */
#include "host/lib/minisign/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/base64/base64.h"
#include "host/lib/semver/semver.h"

namespace plink::minisign {
namespace {

constexpr char kNotText[] =
    "The signature could not be decoded. It must be the Base64 text of a minisign signature file.";
constexpr char kInvalidEncoding[] = "Invalid encoding in minisign data";
constexpr char kUnsupported[] = "This signature algorithm is not supported by this implementation";
constexpr char kOtherKey[] = "The signature was created with a different key than the one provided";
constexpr char kVerifyFailed[] = "The signature verification failed";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

// prehashed means sig covers the payload's BLAKE2b digest rather than the payload itself;
// global_sig covers sig followed by the trusted comment's text.
struct Signature {
  bool prehashed = false;
  KeyId id{};
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_sig{};
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(const std::vector<std::uint8_t>& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t c = s[i];
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      len = 2, cp = c & 0x1fU;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3, cp = c & 0x0fU;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4, cp = c & 0x07U;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3fU);
    }
    // Indexed by sequence length, this gives the smallest code point each length may carry. C0 80,
    // an overlong 2-byte NUL, decodes to 0 < 0x80 and fails.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

// Outer layer: Base64 of a whole minisign file, which must be UTF-8 text.
plink::Result<std::string> decode_file_text(std::string_view base64_text) {
  auto bytes = base64::decode(base64_text);
  if (!bytes.ok()) return bytes.failure();
  if (!is_utf8(bytes.value())) return plink::make_error(kNotText);
  return std::string(bytes.value().begin(), bytes.value().end());
}

// Lines split at "\n", each without a trailing "\r".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Text ending in a newline adds no empty final line, but blank lines inside are kept, so line
  // indices stay those of the file: a, newline, newline, b gives a, an empty line, and b.
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Inner layer: a Base64 line of a fixed decoded size.
bool decode_line(std::string_view line, std::size_t size, std::vector<std::uint8_t>& out) {
  auto bytes = base64::decode(line);
  if (!bytes.ok() || bytes.value().size() != size) return false;
  out = std::move(bytes.value());
  return true;
}

plink::Result<PublicKey> read_public_key(std::string_view file) {
  const auto lines = split_lines(file);
  std::vector<std::uint8_t> bin;
  // The first line, the untrusted comment, is ignored; the second must decode to exactly 2 + 8 +
  // 32 = 42 bytes.
  if (lines.size() < 2 || !decode_line(lines[1], 2 + 8 + crypto_sign_PUBLICKEYBYTES, bin)) {
    return plink::make_error(kInvalidEncoding);
  }
  // A key accepts either tag; read_signature uses the signature's own tag to choose plain or
  // prehashed verification.
  if (bin[0] != 'E' || (bin[1] != 'd' && bin[1] != 'D')) return plink::make_error(kUnsupported);
  PublicKey pk;
  std::memcpy(pk.id.data(), bin.data() + 2, pk.id.size());
  std::memcpy(pk.key.data(), bin.data() + 10, pk.key.size());
  return pk;
}

plink::Result<Signature> read_signature(std::string_view file) {
  const auto lines = split_lines(file);
  std::vector<std::uint8_t> bin;
  // The second line must decode to 2 + 8 + 64 = 74 bytes: the tag, the key id and the Ed25519
  // signature.
  if (lines.size() < 2 || !decode_line(lines[1], 2 + 8 + crypto_sign_BYTES, bin)) {
    return plink::make_error(kInvalidEncoding);
  }
  Signature s;
  if (bin[0] == 'E' && bin[1] == 'd') {
    s.prehashed = false;
  } else if (bin[0] == 'E' && bin[1] == 'D') {
    s.prehashed = true;
  } else {
    return plink::make_error(kUnsupported);
  }
  std::memcpy(s.id.data(), bin.data() + 2, s.id.size());
  std::memcpy(s.sig.data(), bin.data() + 10, s.sig.size());
  // Line three carries the trusted comment after its prefix, and line four carries the 64-byte
  // global signature.
  if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix)) return plink::make_error(kInvalidEncoding);
  s.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  if (!decode_line(lines[3], crypto_sign_BYTES, bin)) return plink::make_error(kInvalidEncoding);
  std::memcpy(s.global_sig.data(), bin.data(), s.global_sig.size());
  return s;
}

bool verify_signatures(std::span<const std::uint8_t> payload, const Signature& s, const PublicKey& pk) {
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  const std::uint8_t* message = payload.data();
  std::size_t message_len = payload.size();
  if (s.prehashed) {
    // With a null key and length 0 this is an unkeyed BLAKE2b hash at the full 64-byte size.
    crypto_generichash(digest.data(), digest.size(), payload.data(), payload.size(), nullptr, 0);
    message = digest.data();
    message_len = digest.size();
  }
  if (crypto_sign_verify_detached(s.sig.data(), message, message_len, pk.key.data()) != 0) return false;
  // The global signature covers the trusted comment as well, so a changed comment, and the version
  // inside it, fails this second check.
  std::vector<std::uint8_t> global(s.sig.begin(), s.sig.end());
  global.insert(global.end(), s.trusted_comment.begin(), s.trusted_comment.end());
  return crypto_sign_verify_detached(s.global_sig.data(), global.data(), global.size(), pk.key.data()) == 0;
}

bool same_version(std::string_view signed_text, std::string_view offered) {
  auto a = semver::parse(semver::strip_leading_v(signed_text));
  auto b = semver::parse(semver::strip_leading_v(offered));
  // When both texts parse after strip_leading_v, the parsed versions are compared; when either
  // fails to parse, only identical texts match.
  if (a.ok() && b.ok()) return a.value() == b.value();
  return signed_text == offered;
}

// The first tab-separated field of the trusted comment that starts with "version:".
std::optional<std::string_view> signed_version(std::string_view comment) {
  constexpr std::string_view kField = "version:";
  for (;;) {
    // A comment of file:a and version:1.4.0, separated by a tab, yields 1.4.0; a comment without
    // such a field yields none.
    const std::size_t tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    if (field.starts_with(kField)) return field.substr(kField.size());
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

}  // namespace

plink::Status verify_update_signature(std::span<const std::uint8_t> payload, std::string_view signature_base64,
                                      std::string_view pubkey_base64, std::string_view offered_version) {
  // sodium_init must succeed before any libsodium call; its failure is reported as a failed
  // verification.
  if (sodium_init() < 0) return plink::make_error(kVerifyFailed);

  auto key_file = decode_file_text(pubkey_base64);
  if (!key_file.ok()) return key_file.failure();
  auto key = read_public_key(key_file.value());
  if (!key.ok()) return key.failure();

  auto sig_file = decode_file_text(signature_base64);
  if (!sig_file.ok()) return sig_file.failure();
  auto sig = read_signature(sig_file.value());
  if (!sig.ok()) return sig.failure();

  // Compared before any cryptography, so a signature from another key gets its own message.
  if (sig->id != key->id) return plink::make_error(kOtherKey);
  if (!verify_signatures(payload, sig.value(), key.value())) return plink::make_error(kVerifyFailed);

  // A comment without a version field skips this check; only a present, differing version fails.
  if (auto version = signed_version(sig->trusted_comment); version && !same_version(*version, offered_version)) {
    return plink::make_error("The update was signed for version " + std::string(*version) +
                             " but the update endpoint announced version " + std::string(offered_version) +
                             ". The endpoint response may have been tampered with to force installing a different "
                             "release.");
  }
  return {};
}

}  // namespace plink::minisign
