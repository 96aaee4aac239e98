// Secrets as generic credentials of the current user's Credential Manager.
//
// An entry's target name is "<account>.<service>" (so the session tokens live under
// "session-tokens.ru.vocadra.app"), with the account also as the credential's user name. The secret is kept
// as its UTF-8 bytes exactly as given, which also leaves the most room: a generic credential holds at most
// 2560 bytes. The entry persists on this computer only; tokens tied to one device hash have no business
// roaming with the profile.
#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include "platform/credential_store.h"
#include "platform/windows/registry_key.h"
#include "platform/windows/wide_text.h"

namespace vocadra::platform {
namespace {

using windows::systemErrorText;
using windows::wideFromUtf8;

// What a generic credential holds since Windows 7 (some SDK headers still give the older 512).
constexpr std::size_t kMaxSecretBytes = 5 * 512;

std::wstring targetName(const std::string& service, const std::string& account) {
  return wideFromUtf8(account + "." + service);
}

std::string storeError(DWORD code) {
  return "Credential Manager: " + systemErrorText(code);
}

// Frees what CredReadW handed out.
struct CredentialOwner {
  PCREDENTIALW credential = nullptr;
  ~CredentialOwner() {
    if (credential) CredFree(credential);
  }
};

class CredentialManagerStore final : public CredentialStore {
 public:
  ReadResult read(const std::string& service, const std::string& account) override {
    CredentialOwner owner;
    if (!CredReadW(targetName(service, account).c_str(), CRED_TYPE_GENERIC, 0, &owner.credential)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return {};
      return {std::nullopt, storeError(code)};
    }
    const auto* bytes = reinterpret_cast<const char*>(owner.credential->CredentialBlob);
    std::string secret(bytes ? bytes : "", bytes ? owner.credential->CredentialBlobSize : 0);
    SecureZeroMemory(owner.credential->CredentialBlob, owner.credential->CredentialBlobSize);
    return {std::move(secret), std::nullopt};
  }

  std::optional<std::string> write(const std::string& service, const std::string& account,
                                   const std::string& secret) override {
    if (secret.size() > kMaxSecretBytes)
      return "Credential Manager: the secret is " + std::to_string(secret.size()) +
             " bytes long, more than the " + std::to_string(kMaxSecretBytes) + " bytes an entry holds";
    std::wstring target = targetName(service, account);
    std::wstring user = wideFromUtf8(account);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
    // Replaces an existing entry of the same target and type as a whole.
    if (!CredWriteW(&credential, 0)) return storeError(GetLastError());
    return std::nullopt;
  }

  std::optional<std::string> remove(const std::string& service, const std::string& account) override {
    if (CredDeleteW(targetName(service, account).c_str(), CRED_TYPE_GENERIC, 0)) return std::nullopt;
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return std::nullopt;
    return storeError(code);
  }
};

}  // namespace

std::unique_ptr<CredentialStore> makeCredentialStore() {
  return std::make_unique<CredentialManagerStore>();
}

}  // namespace vocadra::platform
