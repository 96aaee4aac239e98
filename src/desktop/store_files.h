#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "core/diagnostic_log.h"
#include "core/dispatcher.h"
#include "core/json.h"

namespace vocadra::desktop {

// The app-data folder the files live in: <root>/ru.vocadra.app. Nothing when the root could not be resolved.
std::optional<std::filesystem::path> storeFilesFolder(
    const std::optional<std::filesystem::path>& localAppData);

// Why `name` cannot be a store file ("store: invalid file name: …"), or nothing when it can. Only plain
// names of 1–100 characters from [A-Za-z0-9._-] that do not start with "." are accepted, so no name can
// reach outside the folder, and none can be one of the hidden temporary files of a save.
std::optional<std::string> invalidStoreFileName(std::string_view name);

// The pages' key-value files: shell:store.load, .get, .set, .delete, .keys, .values, .entries, .length,
// .clear, .reset, .reload and .save, all synchronous, each naming its file with `path`.
//
// Each file is one JSON object. It is read on first use and then kept in memory, members in insertion
// order; changes reach the disk only on save, which replaces the file atomically, so a crash leaves the
// previous or the new contents and never a mix. A missing file reads as empty. A file that is not a JSON
// object also reads as empty (logged once per read) and stays on disk as it is until the next save, which
// first keeps it aside as "<name>.corrupt-<time>" (the newest kKeptUnreadableCopies of them stay) so that
// what it held can still be recovered by hand.
inline constexpr std::size_t kKeptUnreadableCopies = 3;

class StoreFiles {
 public:
  // `folder` is the folder itself (see storeFilesFolder), created by the first save. Nothing: every
  // command fails, since there is nowhere to keep the files.
  StoreFiles(core::DiagnosticLog& log, std::optional<std::filesystem::path> folder);

  void addCommands(core::Dispatcher& dispatcher);

 private:
  using Loaded = std::variant<Json*, std::string>;  // the file's object in memory, or why it has none

  // Callers hold mutex_.
  Loaded open(const std::string& name);
  std::variant<Json, std::string> readFromDisk(const std::string& name);
  std::optional<std::string> writeToDisk(const std::string& name, const Json& data);
  std::optional<std::string> keepUnreadableAside(const std::string& name);

  // Runs `work` on the named file's object under the lock; argument and file errors become failures.
  template <typename Work>
  core::CommandResult withFile(const core::Args& args, Work work);

  core::DiagnosticLog& log_;
  std::optional<std::filesystem::path> folder_;
  std::mutex mutex_;
  std::map<std::string, Json, std::less<>> files_;
  // Files whose contents on disk could not be read when they were last loaded.
  std::set<std::string, std::less<>> unreadable_;
};

}  // namespace vocadra::desktop
