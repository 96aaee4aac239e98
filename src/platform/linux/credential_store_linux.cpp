#include <libsecret/secret.h>

#include "platform/credential_store.h"

namespace vocadra::platform {
namespace {

const SecretSchema* schema() {
  // No schema-name attribute is stored, so items are found by service and account alone.
  static const SecretSchema s = {"ru.vocadra.app.Credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

std::string takeError(GError* error) {
  std::string text = error && error->message ? error->message : "secret service error";
  if (error) g_error_free(error);
  return text;
}

class SecretServiceStore final : public CredentialStore {
 public:
  ReadResult read(const std::string& service, const std::string& account) override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                "account", account.c_str(), nullptr);
    if (error) return {std::nullopt, takeError(error)};
    if (!secret) return {};
    std::string value(secret);
    secret_password_free(secret);  // wipes the copy libsecret handed out
    return {std::move(value), std::nullopt};
  }

  std::optional<std::string> write(const std::string& service, const std::string& account,
                                   const std::string& secret) override {
    GError* error = nullptr;
    const std::string label = service + " (" + account + ")";
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   secret.c_str(), nullptr, &error, "service",
                                                   service.c_str(), "account", account.c_str(), nullptr);
    if (!ok || error) return takeError(error);
    return std::nullopt;
  }

  std::optional<std::string> remove(const std::string& service, const std::string& account) override {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (error) return takeError(error);
    return std::nullopt;  // FALSE without an error only means there was nothing to remove
  }
};

}  // namespace

std::unique_ptr<CredentialStore> makeCredentialStore() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace vocadra::platform
