#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "velto/app_context.hpp"

namespace {

std::string as_text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string page_source() {
  std::ifstream in(VELTO_PAGE_SOURCE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class AppContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    context_ = new fw::AppContext(velto::build_app_context(velto::make_embedded_assets()));
  }
  static void TearDownTestSuite() { delete context_; }
  static const fw::AppContext& context() { return *context_; }

 private:
  static inline fw::AppContext* context_ = nullptr;
};

TEST_F(AppContextTest, ConfigurationIsTheBuiltInIdentityAndSettings) {
  const fw::Config& config = context().config;
  EXPECT_EQ(config.product_name, "Velto-carepane");
  EXPECT_EQ(config.version, "1.0.0");
  EXPECT_EQ(config.identifier, "io.velto.desktop.carepane");
  EXPECT_EQ(config.identifier, velto::APP_IDENTIFIER);
  EXPECT_EQ(config.frontend_dist, "../dist-stub");
  const char* icons[] = {"32x32.png", "128x128.png", "128x128@2x.png", "icon.png", "icon.ico"};
  ASSERT_EQ(config.bundle_icons.size(), std::size(icons));
  for (size_t i = 0; i < std::size(icons); ++i)
    EXPECT_TRUE(config.bundle_icons[i].ends_with(std::string("/desktop-icons/") + icons[i])) << config.bundle_icons[i];
  EXPECT_TRUE(config.global_page_api);
  EXPECT_FALSE(config.csp);
  EXPECT_FALSE(config.freeze_prototype);
  EXPECT_FALSE(config.page_bridge_isolation);
  EXPECT_FALSE(config.register_gtk_application_id);
  EXPECT_EQ(config.plugins, fw::Json::object());
}

TEST_F(AppContextTest, PackageInformation) {
  const fw::PackageInfo& package = context().package;
  EXPECT_EQ(package.name, "Velto-carepane");
  EXPECT_EQ(package.version, (fw::SemVer{1, 0, 0, "", ""}));
  EXPECT_EQ(package.version.to_string(), "1.0.0");
  EXPECT_EQ(package.authors, "Velto");
  EXPECT_EQ(package.description, "Velto desktop standalone \u2014 carepane");
  EXPECT_EQ(package.description.size(), 37u);
  size_t characters = 0;
  for (unsigned char c : package.description) characters += (c & 0xc0) != 0x80;
  EXPECT_EQ(characters, 35u);
  EXPECT_EQ(package.package_name, "velto_carepane");
}

TEST_F(AppContextTest, CarriesTheFrameworkPageInterfaceOnlyAndTheAccessTable) {
  ASSERT_EQ(context().page_scripts.size(), 1u);
  EXPECT_EQ(context().page_scripts[0], fw::page_interface_script());
  EXPECT_EQ(context().access.allowed.size(), 122u);
  EXPECT_NE(dynamic_cast<const velto::EmbeddedAssetTable*>(context().assets.get()), nullptr);
}

TEST_F(AppContextTest, DefaultIconIsGreenShapesInsideATransparentBorder) {
  const fw::Icon& icon = context().default_icon;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto pixel = [&](uint32_t x, uint32_t y) { return &icon.rgba[(y * 32 + x) * 4]; };
  size_t opaque = 0, left_half_lower = 0, right_half_upper = 0;
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      const uint8_t* p = pixel(x, y);
      if (x == 0 || y == 0 || x == 31 || y == 31) {
        EXPECT_EQ(p[3], 0) << x << "," << y;
        continue;
      }
      if (p[3] == 0) continue;
      EXPECT_GT(p[1], p[0]) << x << "," << y;  // green dominates
      EXPECT_GT(p[1], p[2]) << x << "," << y;
      if (p[3] == 255) {
        ++opaque;
        left_half_lower += x < 16 && y >= 16;
        right_half_upper += x >= 16 && y < 16;
      }
    }
  }
  EXPECT_GT(opaque, 100u);
  EXPECT_GT(left_half_lower, 10u);   // the stroke reaches the lower left
  EXPECT_GT(right_half_upper, 40u);  // the discs sit on the right
}

TEST(EmbeddedAssets, ServesThePageDecompressedOnEveryCall) {
  const velto::EmbeddedAssetTable assets = velto::make_embedded_assets();
  auto first = assets.get("/index.html");
  auto second = assets.get("/index.html");
  ASSERT_TRUE(first && second);
  const std::string page = as_text(*first);
  EXPECT_TRUE(page.starts_with("<!doctype html>\n<!--")) << page;
  EXPECT_TRUE(page.ends_with("-->\n<html><body></body></html>\n")) << page;
  EXPECT_EQ(page, page_source());
  EXPECT_EQ(*first, *second);
}

TEST(EmbeddedAssets, StoresOnlyTheCompressedPage) {
  const velto::EmbeddedAssetTable assets = velto::make_embedded_assets();
  auto pairs = assets.iterate();
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].first, "/index.html");
  std::span<const uint8_t> stored = pairs[0].second;
  ASSERT_FALSE(stored.empty());
  EXPECT_LT(stored.size(), page_source().size());
  EXPECT_EQ(stored[0] & 0x0f, 0x0b);  // the stream header declares a 4 MiB window
}

TEST(EmbeddedAssets, MatchesOnlyTheExactPath) {
  const velto::EmbeddedAssetTable assets = velto::make_embedded_assets();
  for (const char* path : {"/", "", "index.html", "/INDEX.HTML", "/index.html/", "/index.htm", "//index.html",
                           "/index.html?x"})
    EXPECT_FALSE(assets.get(path)) << path;
  EXPECT_FALSE(assets.get(std::string_view("/index.html\0", 12)));
  for (const char* path : {"/index.html", "/", "/other"}) EXPECT_TRUE(assets.csp_hashes(path).empty()) << path;
}

}  // namespace
