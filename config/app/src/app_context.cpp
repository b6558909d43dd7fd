// The built-in configuration and package identity. Straight-line construction
// from constants; only the access table can fail, and only on a build defect.
#include <stdexcept>

#include "velto/app_context.hpp"

namespace velto {
namespace {

constexpr std::string_view kProductName = "Velto-carepane";
constexpr std::string_view kVersion = "1.0.0";
constexpr std::string_view kFrontendDist = "../dist-stub";
constexpr std::string_view kBundleIcons[] = {"32x32.png", "128x128.png", "128x128@2x.png", "icon.png", "icon.ico"};

fw::Config configuration() {
  fw::Config config;
  config.product_name = kProductName;
  config.version = kVersion;
  config.identifier = APP_IDENTIFIER;
  config.frontend_dist = kFrontendDist;
  for (std::string_view icon : kBundleIcons) config.bundle_icons.push_back(VELTO_BUNDLE_ICON_DIR "/" + std::string(icon));
  config.global_page_api = true;
  config.csp = std::nullopt;
  config.freeze_prototype = false;
  config.page_bridge_isolation = false;
  config.register_gtk_application_id = false;
  config.plugins = fw::Json::object();
  return config;
}

fw::PackageInfo package_info() {
  std::optional<fw::SemVer> version = fw::SemVer::parse(kVersion);
  if (!version) throw std::runtime_error("package version does not parse: " + std::string(kVersion));
  return fw::PackageInfo{
      .name = std::string(kProductName),
      .version = std::move(*version),
      .authors = "Velto",
      .description = "Velto desktop standalone \u2014 carepane",
      .package_name = "velto_carepane",
  };
}

}  // namespace

fw::AppContext build_app_context(EmbeddedAssetTable assets) {
  fw::AppContext context;
  context.config = configuration();
  context.package = package_info();
  context.assets = std::make_unique<EmbeddedAssetTable>(std::move(assets));
  context.default_icon = default_window_icon();
  context.access = build_access_table();
  context.page_scripts.emplace_back(fw::page_interface_script());
  return context;
}

}  // namespace velto
