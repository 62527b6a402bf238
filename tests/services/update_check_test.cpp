/*
 * Checks the two outputs of the update check: the JSON answer, whose five keys keep a fixed order
 * and whose RFC 3339 date is rewritten into a spaced form with the offset spelled out, and the
 * start-up badge script, which carries the version with its quotes removed inside one self-running
 * try block.
 */
#include "host/services/update_check.h"

#include <gtest/gtest.h>

namespace plink {
namespace {

TEST(UpdateCheckJson, KeepsTheKeyOrderAndRewritesTheDate) {
  EXPECT_EQ(update_check_json("0.2.0", std::nullopt).dump(),
            R"({"available":false,"current_version":"0.2.0","version":null,"notes":null,"date":null})");

  AvailableUpdate update;
  update.version = "0.2.1";
  update.notes = "修复";
  update.date = *rfc3339::parse("2025-03-01T08:05:00Z");
  EXPECT_EQ(update_check_json("0.2.0", update).dump(),
            R"({"available":true,"current_version":"0.2.0","version":"0.2.1","notes":"修复",)"
            R"("date":"2025-03-01 8:05:00.0 +00:00:00"})");

  // Missing notes and date come out as null values, not as absent keys.
  update.notes.reset();
  update.date.reset();
  EXPECT_EQ(update_check_json("0.2.0", update).dump(),
            R"({"available":true,"current_version":"0.2.0","version":"0.2.1","notes":null,"date":null})");
}

TEST(UpdateBadgeScript, InsertsTheVersionWithoutQuotesIntoTheTitle) {
  std::string script = update_badge_script("1.0.0-x'y'");
  EXPECT_NE(script.find("b.title='发现新版本 v1.0.0-xy，可在设置中更新';"), std::string::npos) << script;
  // The quotes are removed, not escaped: the title is a single-quoted literal, so a quote kept
  // would end it early.
  EXPECT_EQ(script.find("x'y"), std::string::npos);
  // Self-contained and silent: one function expression run at once, every exception swallowed.
  EXPECT_EQ(script.rfind("(function(){try{", 0), 0u);
  EXPECT_TRUE(script.ends_with("}catch(e){}})();"));
}

}  // namespace
}  // namespace plink
