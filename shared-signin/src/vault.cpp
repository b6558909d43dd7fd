// The record's secret-store entry on the Secret Service, found by its
// "service" and "username" attributes alone so that every program sharing the
// sign-in finds the same item, whatever schema name it stored it under.
#include <libsecret/secret.h>

#include <memory>

#include "shared_signin/shared_signin.hpp"
#include "utf8.hpp"

namespace shared_signin {
namespace {

const SecretSchema* entry_schema() {
  static const SecretSchema schema = {
      "ir.velto.desktop.signin",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

std::string message_of(const ErrorPtr& error) {
  return error && error->message ? std::string(error->message) : std::string("secret store failure");
}

std::string entry_label(const VaultEntrySpec& entry) { return entry.service + " (" + entry.user + ")"; }

}  // namespace

VaultEntrySpec vault_entry_spec() { return {"ir.velto.desktop.signin", "shared"}; }

std::expected<std::optional<SharedRecord>, std::string> read_shared_record(const VaultEntrySpec& entry) {
  GError* raw = nullptr;
  ValuePtr value(secret_password_lookup_binary_sync(entry_schema(), nullptr, &raw, "service", entry.service.c_str(),
                                                    "username", entry.user.c_str(), nullptr));
  ErrorPtr error(raw);
  if (error) return std::unexpected(message_of(error));
  if (!value) return std::optional<SharedRecord>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // GLib's own check refuses a NUL, which is valid UTF-8: such a text is a
  // record with trailing bytes, for the record reader to refuse.
  const std::string_view text(bytes, length);
  if (!detail::is_utf8(text)) return std::unexpected(std::string("the stored secret is not valid UTF-8"));
  return decode_shared_record(text);
}

// Stored with exactly the two attributes and no schema attribute: the service
// then replaces an item that another program stored under the same pair,
// rather than keeping two records side by side.
Status store_shared_record(const VaultEntrySpec& entry, std::string_view text) {
  const std::unique_ptr<GHashTable, TableUnref> attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
  g_hash_table_insert(attributes.get(), const_cast<char*>("username"), const_cast<char*>(entry.user.c_str()));
  const ValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
  const std::string label = entry_label(entry);
  GError* raw = nullptr;
  secret_service_store_sync(nullptr, nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                            nullptr, &raw);
  ErrorPtr error(raw);
  if (error) return std::unexpected(message_of(error));
  return {};
}

Status delete_shared_record(const VaultEntrySpec& entry) {
  GError* raw = nullptr;
  secret_password_clear_sync(entry_schema(), nullptr, &raw, "service", entry.service.c_str(), "username",
                             entry.user.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return std::unexpected(message_of(error));
  return {};  // nothing to clear is not an error
}

}  // namespace shared_signin
