#pragma once
// The application context handed to the framework at start-up: identity and
// framework settings, the embedded page, the default window icon, package
// information, the access table and the framework's page scripts. Every value is
// fixed at build time; nothing is read from files or the environment.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/framework.hpp"

namespace velto {

inline constexpr std::string_view APP_IDENTIFIER = "io.velto.desktop.carepane";
// Key of the program's own permission manifest in the access table.
inline constexpr std::string_view APP_ACL_KEY = "__app-acl__";

// The local pages the framework serves on its asset scheme: one page,
// "/index.html", stored Brotli-compressed in the binary. Immutable; the stored
// bytes are constants of the program, so copies are cheap and share them.
class EmbeddedAssetTable final : public fw::Assets {
 public:
  EmbeddedAssetTable();

  // The decompressed page for exactly "/index.html" (byte for byte), in a new
  // buffer owned by the caller; nothing for any other path.
  std::optional<std::vector<uint8_t>> get(std::string_view path) const override;
  // The (path, stored compressed bytes) pairs.
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> iterate() const override;
  // Always empty: the table carries no content-security hashes.
  std::vector<std::string> csp_hashes(std::string_view path) const override;

  struct Entry {
    std::string_view path;
    std::span<const uint8_t> stored;
  };

 private:
  std::span<const Entry> entries_;
};

EmbeddedAssetTable make_embedded_assets();

// The access table: the program's own manifest and the framework's, and the
// 122 allowed commands, each granted to the local pages and three https
// patterns of the platform in the windows "main", "velto-battle-*" and
// "private-*". Compiles every pattern once.
// Throws std::runtime_error when a built-in pattern does not compile: that is a
// defect of the build, and start-up turns it into exit code 101. This is the one
// place where an exception leaves a module on purpose.
fw::AccessTable build_access_table();

// The 32 by 32 RGBA default window icon.
fw::Icon default_window_icon();

// The complete context; takes ownership of the asset table. Throws only as
// build_access_table does. Keeps no state; call once per process.
fw::AppContext build_app_context(EmbeddedAssetTable assets);

}  // namespace velto
