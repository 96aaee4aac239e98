#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic_log.h"
#include "core/dispatcher.h"
#include "core/event_sink.h"
#include "net/http_client.h"
#include "update/minisign.h"
#include "update/version.h"

namespace vocadra::update {

// Whether the program file at `executable` belongs to the system's package manager, which then brings
// its updates and must find its files as it left them: a program under /usr, the tree only packages
// write (/usr/local excepted, which is the local administrator's). A portable copy anywhere else, in a
// home folder or under /opt, updates itself.
bool packageManaged(const std::filesystem::path& executable);

// The self-updater behind the pages' update controls: shell:updater.check, shell:updater.download,
// shell:updater.install and shell:updater.download_and_install, all asynchronous.
//
// The update endpoint answers 204 when there is nothing new, or 200 with a JSON manifest:
//   {"version": "1.2.0", "notes": "…", "pub_date": "2024-05-01T12:00:00Z", "url": "https://…",
//    "signature": "<Base64 of the whole .minisig file text>"}
// A download is kept only once its minisign signature verifies against the key built into the program and
// the signature's trusted comment names the offered version ("version:1.2.0" among its words, as releases
// are signed: `minisign -S -t "vocadra version:1.2.0" …`), so an old build signed with the same key cannot
// be offered as a new one. Artifacts come over HTTPS, or over plain HTTP only from the configured service
// origins. Nothing else ever reaches the installer. Verified bytes are staged in memory until installed.
class Updater {
 public:
  // Writes the downloaded program in place; returns the text of why it could not. Runs on a pool thread.
  using Installer = std::function<std::optional<std::string>(std::string_view bytes)>;

  // `publicKeyBase64` is the build's key: Base64 of the minisign public-key text. Empty means this build
  // has no update key, and every command then fails.
  // `plainHttpOrigins`: origins ("http://host:port") artifacts may come from without TLS.
  // `packageManaged`: the program's files are the package manager's; every command then declines.
  Updater(core::EventSink& events, core::DiagnosticLog& log, std::string currentVersion,
          std::string endpointUrl, std::string_view publicKeyBase64, net::HttpClientFactory makeClient,
          Installer install, std::vector<std::string> plainHttpOrigins = {}, bool packageManaged = false);

  void addCommands(core::Dispatcher& dispatcher);

  // The work behind the commands, on the calling thread.
  core::CommandResult check();
  core::CommandResult download();
  core::CommandResult install();
  core::CommandResult downloadAndInstall();

 private:
  struct Update {
    std::string version;
    std::string url;
    std::string signatureText;  // the .minisig file, decoded from the manifest
  };
  struct Staged {
    std::string version;
    std::string bytes;
  };

  std::optional<std::string> refusal() const;  // why no command may run, if so
  bool mayFetchFrom(std::string_view url) const;

  core::EventSink& events_;
  core::DiagnosticLog& log_;
  std::string currentText_;
  std::optional<AppVersion> current_;
  std::string endpoint_;
  std::variant<MinisignPublicKey, std::string> key_;  // the key, or why there is none
  net::HttpClientFactory makeClient_;
  Installer install_;
  std::vector<std::string> plainHttpOrigins_;
  bool packageManaged_;

  std::mutex mutex_;  // guards what follows
  std::optional<Update> found_;
  std::optional<Staged> staged_;
  bool downloading_ = false;
};

}  // namespace vocadra::update
