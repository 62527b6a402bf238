/*
 * Tests the two steps that read an update manifest. parse_json_tree turns text into a JsonNode
 * tree that stores object members as parallel keys and values lists. read_update_manifest maps
 * that tree onto an UpdateManifest or returns an error text. The local read helper chains both
 * steps, so each manifest case starts from raw JSON. The cases cover duplicate members, input that
 * is not JSON, a nesting limit that must fail before deep recursion, freeing very deep trees, and
 * the exact error texts for wrong types, missing fields and duplicates.
 */
#include "host/services/update_manifest.h"

#include <gtest/gtest.h>

#include "host/lib/url/url.h"

namespace plink {
namespace {

// Any parse failure becomes the single text "not JSON". The manifest cases therefore use JSON that
// parses, so that the reader's own messages are what gets checked.
Result<UpdateManifest> read(std::string_view text) {
  auto tree = parse_json_tree(text);
  if (!tree) return Error{"not JSON"};
  return read_update_manifest(*tree);
}

TEST(ParseJsonTree, KeepsDuplicateMembersInOrderAndRejectsNonJson) {
  // The key "a" appears twice. The tree keeps both members in source order instead of letting the
  // later one replace the earlier, which is what lets read_update_manifest report duplicate
  // fields.
  auto tree = parse_json_tree(R"({"a": 1, "b": [true, null], "a": {"c": "x"}})");
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->keys, (std::vector<std::string>{"a", "b", "a"}));
  // keys and values are parallel lists, so values[i] belongs to keys[i]. Index 2 is therefore the
  // second "a", whose value is the nested object.
  EXPECT_EQ(tree->values[0].scalar, 1);
  ASSERT_EQ(tree->values[1].kind, JsonNode::Kind::kArray);
  EXPECT_EQ(tree->values[1].values.size(), 2u);
  EXPECT_EQ(tree->values[2].keys, std::vector<std::string>{"c"});
  EXPECT_EQ(tree->values[2].values[0].scalar, "x");

  // Each text must fail as kNotJson: empty text, an unclosed object, a trailing comma, non-JSON
  // markup, two top-level values, and a valid value followed by a NUL byte and more text. The
  // explicit lengths keep the NUL inside the string_view instead of ending it there.
  const std::string_view bad_texts[] = {"", "{", "{\"a\":1,}", "<html>", "{} {}", std::string_view("{}\0garbage", 10),
                                      std::string_view("\"a\"\0", 4)};
  for (std::string_view bad : bad_texts) {
    auto refused = parse_json_tree(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.failure(), JsonTreeFailure::kNotJson) << bad;
  }
}

// Returns piece joined end to end `times` times. Reserving the final size first means the
// 300,000-piece inputs are built without repeated reallocation.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ParseJsonTree, RefusesNestingBeyondTheLimitWithoutRunningOutOfStack) {
  // Inputs that are hundreds of thousands of levels deep would exhaust the stack in a recursive
  // parser. Getting kTooDeep back shows the depth check stops parsing first. The "at the limit"
  // input has exactly kMaxJsonDepth nested arrays, and one more level is refused. Each
  // object-and-array piece adds two levels.
  struct Case {
    std::string name;
    std::string text;
    bool too_deep;
  } cases[] = {
      {"300,000 brackets", repeated("[", 300000), true},
      {"closed objects 200,000 deep", repeated("{\"a\":", 200000) + "1" + repeated("}", 200000), true},
      {"at the limit", repeated("[", kMaxJsonDepth) + repeated("]", kMaxJsonDepth), false},
      {"one past the limit", repeated("[", kMaxJsonDepth + 1) + repeated("]", kMaxJsonDepth + 1), true},
      {"objects and arrays at the limit",
       repeated("{\"a\":[", kMaxJsonDepth / 2) + repeated("]}", kMaxJsonDepth / 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = parse_json_tree(c.text);
    if (c.too_deep) {
      ASSERT_FALSE(tree);
      EXPECT_EQ(tree.failure(), JsonTreeFailure::kTooDeep);
    } else {
      ASSERT_TRUE(tree);
      std::size_t depth = 0;
      // Follows the first child down until it reaches a node with no children, counting the steps
      // taken. The steps number one fewer than the containers: "[[[]]]" stops at the empty
      // innermost array after 2 steps.
      for (const JsonNode* node = &*tree; !node->values.empty(); node = &node->values[0]) ++depth;
      EXPECT_EQ(depth, kMaxJsonDepth - 1);
    }
  }
}

TEST(JsonNode, FreesATreeFarDeeperThanTheStackCouldRecurse) {
  JsonNode root;
  JsonNode* at = &root;
  // Builds the chain by hand, each array holding a single child. This reaches a depth the parser
  // would refuse.
  for (int i = 0; i < 300000; ++i) {
    at->kind = JsonNode::Kind::kArray;
    at = &at->values.emplace_back();
  }
  at->scalar = "leaf";
  // Freeing it one level per call would overflow the stack here.
  root = JsonNode();
  // After the assignment the root holds no children, so the whole chain was released by the time
  // the assignment returned.
  EXPECT_TRUE(root.values.empty());
}

TEST(ReadUpdateManifest, ReadsEveryFieldOfAFullManifest) {
  // The text "vv1.2.3-rc.1+b5" is read as version 1.2.3-rc.1+b5, so the leading "v" characters are
  // not kept. The unknown members "extra" and "unknown" are ignored. Because platforms is given,
  // no top-level url is required, and the url stays empty.
  auto m = read(R"({"version": "vv1.2.3-rc.1+b5", "notes": "fixes", "pub_date": "2025-03-01T08:05:00Z",
                    "platforms": {"windows-x86_64": {"url": "https://u.example/a.exe", "signature": "c2ln",
                                                     "extra": 1}},
                    "unknown": [1, 2]})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(semver::to_string(m->version), "1.2.3-rc.1+b5");
  EXPECT_EQ(m->notes, "fixes");
  ASSERT_TRUE(m->pub_date);
  // pub_date is stored as a parsed time and then rendered by format_display, not kept as text. The
  // hour prints without a leading zero and the offset includes seconds.
  EXPECT_EQ(rfc3339::format_display(*m->pub_date), "2025-03-01 8:05:00.0 +00:00:00");
  ASSERT_TRUE(m->platforms);
  EXPECT_EQ(m->platforms->at("windows-x86_64").url, "https://u.example/a.exe");
  EXPECT_EQ(m->platforms->at("windows-x86_64").signature, "c2ln");
  EXPECT_FALSE(m->url);
}

TEST(ReadUpdateManifest, AcceptsNameForVersionAndNullForOptionalFields) {
  // "name" is accepted in place of "version". A null value counts as absent for notes, pub_date
  // and platforms. With platforms null, the top-level url and signature carry the download.
  auto m = read(R"({"name": "0.3.0", "notes": null, "pub_date": null, "platforms": null,
                    "url": "https://u.example/a.exe", "signature": "s"})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(semver::to_string(m->version), "0.3.0");
  EXPECT_FALSE(m->notes);
  EXPECT_FALSE(m->pub_date);
  EXPECT_FALSE(m->platforms);
  EXPECT_EQ(m->url, "https://u.example/a.exe");
}

TEST(ReadUpdateManifest, RefusesInvalidManifestsWithTheReadersText) {
  // top supplies the top-level url and signature that a manifest without platforms needs. This way
  // each case fails only for the reason it names.
  const std::string top = R"("url": "https://u.example/a.exe", "signature": "s")";
  // "name" and "version" count as one field, so either order, or repeating either, reports a
  // duplicate `version`. A top-level url without platforms is reported as "not set on the updater
  // response". The same gap inside a platform entry is reported as "missing field".
  struct Case {
    std::string json;
    std::string error;  // a prefix of the expected text
  } cases[] = {
      {R"({"version": "0.3.0", "name": "0.3.0", )" + top + "}", "duplicate field `version`"},
      {R"({"name": "0.3.0", "version": "0.3.0", )" + top + "}", "duplicate field `version`"},
      {R"({"version": "0.3.0", "version": "0.4.0", )" + top + "}", "duplicate field `version`"},
      {R"({"version": "0.3.0", "notes": "a", "notes": "b", )" + top + "}", "duplicate field `notes`"},
      {R"({"version": "0.3.0", "url": "https://u.example/b", )" + top + "}", "duplicate field `url`"},
      {"{" + top + "}", "missing field `version`"},
      {R"({"version": "0.3.0", "pub_date": "2025-13-01T00:00:00Z", )" + top + "}", "invalid value for `pub_date`: "},
      {R"({"version": "0.3.0", "signature": "s"})", "the `url` field was not set on the updater response"},
      {R"({"version": "0.3.0", "platforms": null, "url": "https://u.example/a"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version": "0.3.0", "platforms": {"windows-x86_64": {"url": "https://u.example/a"}}})",
       "missing field `signature`"},
      {R"({"version": "0.3.0", "platforms": {"windows-x86_64": {"signature": "s"}}})", "missing field `url`"},
      {R"({"version": "0.3.0", "platforms": {"x": {"url": "https://u", "url": "https://v", "signature": "s"}}})",
       "duplicate field `url`"},
      {R"({"version": 3, )" + top + "}", "invalid type: integer `3`, expected a string"},
      {R"({"version": "0.3.0", "notes": false, )" + top + "}", "invalid type: boolean `false`, expected a string"},
      {R"({"version": "0.3.0", "platforms": [], )" + top + "}", "invalid type: sequence, expected a map"},
      {R"(["0.3.0"])", "invalid type: sequence"},
  };
  for (const auto& c : cases) {
    auto m = read(c.json);
    ASSERT_FALSE(m) << c.json;
    // rfind(prefix, 0) returns 0 only when the error starts with the expected text. This pins the
    // start of each message while letting the detail vary, such as the date parser's reason after
    // "invalid value for `pub_date`: ".
    EXPECT_EQ(m.error().rfind(c.error, 0), 0u) << c.json << " gave " << m.error();
  }
}

TEST(ReadUpdateManifest, PassesTheVersionAndUrlParsersMessagesThrough) {
  // "1.2" has no patch number, so semver::parse refuses it. The whole message must equal the
  // parser's own, with no wrapping added.
  auto bad_version = read(R"({"version": "1.2", "url": "https://u.example/a", "signature": "s"})");
  ASSERT_FALSE(bad_version);
  EXPECT_EQ(bad_version.error(), semver::parse("1.2").error());

  auto bad_url = read(R"({"version": "1.2.0", "url": "not a url", "signature": "s"})");
  ASSERT_FALSE(bad_url);
  // The URL parser's error is passed through unchanged in the same way.
  EXPECT_EQ(bad_url.error(), url::parse_url("not a url").error());
}

}  // namespace
}  // namespace plink
