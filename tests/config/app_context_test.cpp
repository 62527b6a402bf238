/*
 * Checks the startup context that build_context assembles from a FakeOs, the updater settings
 * object, and how load_default_window_icon picks an icon size from the system metrics that the
 * fake hands back.
 */
#include "host/config/app_context.h"

#include <gtest/gtest.h>

#include "host/backends/fake/fake_os.h"

namespace plink {
namespace {

TEST(AppContext, ConfigurationValues) {
  FakeOs os;
  // A null second argument is enough here, since the test reads only the config, product and
  // bridge script fields of the result.
  AppContext context = build_context(os, nullptr);
  EXPECT_EQ(context.config.product_name, "vimbalaPlink");
  EXPECT_EQ(context.config.product_name, context.product.name);
  EXPECT_EQ(context.config.version, "0.2.0");
  EXPECT_EQ(context.product.version.major, 0u);
  EXPECT_EQ(context.product.version.minor, 2u);
  EXPECT_EQ(context.product.version.patch, 0u);
  EXPECT_TRUE(context.product.version.pre.empty());
  EXPECT_EQ(context.config.identifier, "com.tavrin.pc");
  EXPECT_EQ(context.product.package_name, "tavrin-pc-client");
  EXPECT_EQ(context.product.authors, "Tavrin");
  // rfind with start position 0 can match only at index 0, so this is a prefix check, not a search
  // anywhere in the description.
  EXPECT_EQ(context.product.description.rfind("vimbalaPlink PC 客户端 - ", 0), 0u);
  EXPECT_TRUE(context.config.global_page_bridge);
  EXPECT_FALSE(context.config.csp.has_value());
  ASSERT_EQ(context.bridge_scripts.size(), 4u);
  EXPECT_NE(context.bridge_scripts[0].find("__HOST__"), std::string::npos);
}

TEST(AppContext, UpdaterSettingsHoldExactlyThreeKeys) {
  nlohmann::json settings = updater_settings();
  ASSERT_TRUE(settings.is_object());
  EXPECT_EQ(settings.size(), 3u);
  ASSERT_EQ(settings["endpoints"].size(), 1u);
  // The same prefix idiom: the single endpoint must begin with the https scheme.
  EXPECT_EQ(settings["endpoints"][0].get<std::string>().rfind("https://", 0), 0u);
  EXPECT_EQ(settings["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(settings["windows"], (nlohmann::json{{"installMode", "passive"}}));
}

TEST(DefaultWindowIcon, NonPositiveMetricGives32) {
  FakeOs os;
  os.set_system_metric(SystemMetric::kIconWidth, 0);
  os.set_system_metric(SystemMetric::kIconHeight, -4);
  (void)load_default_window_icon(os);
  os.set_system_metric(SystemMetric::kIconWidth, 48);
  os.set_system_metric(SystemMetric::kIconHeight, 48);
  (void)load_default_window_icon(os);
  // The fake logs each icon load as text, so this one vector checks both sizes and their order.
  EXPECT_EQ(os.calls(), (std::vector<std::string>{"load_icon_resource 32x32", "load_icon_resource 48x48"}));
}

}  // namespace
}  // namespace plink
