#pragma once

// An in-memory secret store that counts the times it was opened and can be told to fail like a locked or
// missing keyring.

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.h"

namespace vocadra::fake {

class FakeCredentialStore final : public platform::CredentialStore {
 public:
  ReadResult read(const std::string& service, const std::string& account) override {
    ++opened;
    if (failWith) return {std::nullopt, failWith};
    auto it = entries.find({service, account});
    if (it == entries.end()) return {};
    return {it->second, std::nullopt};
  }
  std::optional<std::string> write(const std::string& service, const std::string& account,
                                   const std::string& secret) override {
    ++opened;
    if (failWith) return failWith;
    entries[{service, account}] = secret;
    return std::nullopt;
  }
  std::optional<std::string> remove(const std::string& service, const std::string& account) override {
    ++opened;
    if (failWith) return failWith;
    entries.erase({service, account});
    return std::nullopt;
  }

  std::map<std::pair<std::string, std::string>, std::string> entries;  // by service and account
  std::optional<std::string> failWith;                                 // every call's error while set
  int opened = 0;
};

}  // namespace vocadra::fake
