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

// libsecret keeps its proxy of the Secret Service, and the session it opened there, for the life of the
// process. When the keyring daemon is restarted, that proxy still points at the old daemon's bus name
// ("The name :1.5 was not provided by any .service files") and the new daemon knows no such session ("The
// session wrapping the secret does not exist"), so every call fails until the program restarts. These are
// the errors of a service that went away; a timeout (a daemon that hangs) is not one of them, since a
// second try would only wait as long again.
bool serviceWentAway(const GError* error) {
  if (!error) return false;
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:  // the daemon ended while it had our call
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
        return true;
      default:
        return false;
    }
  }
  // A remote error libsecret has no mapping for (the missing session), or a closed bus connection.
  return error->domain == G_IO_ERROR &&
         (error->code == G_IO_ERROR_DBUS_ERROR || error->code == G_IO_ERROR_CLOSED);
}

// Runs one libsecret call; when it fails because the service went away, drops libsecret's cached
// connection so the next call makes a new one, and tries once more.
template <typename Call>
auto withReconnect(Call call) {
  GError* error = nullptr;
  auto result = call(&error);
  if (!serviceWentAway(error)) return std::make_pair(result, error);
  g_error_free(error);
  error = nullptr;
  secret_service_disconnect();
  result = call(&error);
  return std::make_pair(result, error);
}

class SecretServiceStore final : public CredentialStore {
 public:
  ReadResult read(const std::string& service, const std::string& account) override {
    auto [secret, error] = withReconnect([&](GError** e) {
      return secret_password_lookup_sync(schema(), nullptr, e, "service", service.c_str(), "account",
                                         account.c_str(), nullptr);
    });
    if (error) {
      secret_password_free(secret);
      return {std::nullopt, takeError(error)};
    }
    if (!secret) return {};
    std::string value(secret);
    secret_password_free(secret);  // wipes the copy libsecret handed out
    return {std::move(value), std::nullopt};
  }

  std::optional<std::string> write(const std::string& service, const std::string& account,
                                   const std::string& secret) override {
    const std::string label = service + " (" + account + ")";
    auto [ok, error] = withReconnect([&](GError** e) {
      return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                        nullptr, e, "service", service.c_str(), "account", account.c_str(),
                                        nullptr);
    });
    if (!ok || error) return takeError(error);
    return std::nullopt;
  }

  std::optional<std::string> remove(const std::string& service, const std::string& account) override {
    auto [removed, error] = withReconnect([&](GError** e) {
      return secret_password_clear_sync(schema(), nullptr, e, "service", service.c_str(), "account",
                                        account.c_str(), nullptr);
    });
    (void)removed;  // FALSE without an error only means there was nothing to remove
    if (error) return takeError(error);
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<CredentialStore> makeCredentialStore() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace vocadra::platform
