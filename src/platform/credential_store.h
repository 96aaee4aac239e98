#pragma once

#include <memory>
#include <optional>
#include <string>

namespace vocadra::platform {

// The per-user secret store (Credential Manager on Windows, the Secret Service on Linux). Entries are
// addressed by service and account only. A connection kept between calls is made again, once per call,
// when the store behind it went away (a restarted keyring daemon).
class CredentialStore {
 public:
  struct ReadResult {
    std::optional<std::string> secret;  // empty with no error: no such entry
    std::optional<std::string> error;   // the store's own error text
  };

  virtual ~CredentialStore() = default;
  virtual ReadResult read(const std::string& service, const std::string& account) = 0;
  // Creates or replaces the entry. Returns the store's error text on failure.
  virtual std::optional<std::string> write(const std::string& service, const std::string& account,
                                           const std::string& secret) = 0;
  // Removing an entry that does not exist is not an error.
  virtual std::optional<std::string> remove(const std::string& service, const std::string& account) = 0;
};

std::unique_ptr<CredentialStore> makeCredentialStore();

}  // namespace vocadra::platform
