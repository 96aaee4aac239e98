#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic_log.h"
#include "core/dispatcher.h"

// Dictations whose sending failed, kept on the device so the user can send them again. Each one is two
// files in a folder only the user can enter: <id>.wav (the recording) and <id>.json, its record
// {id, account, date, durationSec, message, settings}. The WAV is written first and removed last, so a
// record of ours always has its recording; a WAV without a record is what an interrupted keep or delete
// left behind and is cleared away at the next keep. A record that cannot be read, or one without its WAV,
// was not made by this program: it is skipped (one log line per process) and left alone.
//
// Only regular files directly in the folder are read or deleted, and links are never followed. Ids from
// pages are checked before they become a file name.
namespace vocadra::audio {

inline constexpr std::size_t kKeptDictationsMaxEntries = 50;
inline constexpr std::uint64_t kKeptDictationsMaxBytes = 200ull * 1024 * 1024;  // of recordings
inline constexpr std::size_t kKeptDictationIdMaxLength = 64;

// <root>/ru.vocadra.app/kept-dictations, beside the audio cache. Nothing when the root could not be resolved.
std::optional<std::filesystem::path> keptDictationsFolder(
    const std::optional<std::filesystem::path>& localAppData);

// 1 to kKeptDictationIdMaxLength of lowercase hex digits and "-": nothing that could name another path.
bool isKeptDictationId(std::string_view id);

struct KeptDictation {
  std::string id;
  std::string account;
  std::string date;  // ISO 8601, UTC, milliseconds: "2026-03-01T09:41:05.123Z"
  double durationSec = 0;
  std::string message;
  Json settings = Json::object();
};

struct KeptDictationLimits {
  std::size_t maxEntries = kKeptDictationsMaxEntries;
  std::uint64_t maxBytes = kKeptDictationsMaxBytes;
};

// Threads: every member may be called from any thread; one operation on the folder runs at a time.
class KeptDictations {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using WavCopy = std::function<std::optional<Bytes>()>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `folder` is the folder itself (see keptDictationsFolder), created on demand. `copyLastDictationWav` is
  // the recording `dictate` sends. `now` defaults to the system clock.
  KeptDictations(core::DiagnosticLog& log, std::optional<std::filesystem::path> folder,
                 WavCopy copyLastDictationWav, KeptDictationLimits limits = {}, Clock now = {});

  // kept_dictation_keep, kept_dictations_list, kept_dictation_delete; all off the UI thread.
  void addCommands(core::Dispatcher& dispatcher);

  // Keeps `wav` for `account`, then drops the oldest entries of all accounts past the limits (never the
  // one just kept). The new record, or the text of why nothing was kept.
  std::variant<KeptDictation, std::string> keep(const std::string& account, const std::string& message,
                                                const Json& settings, std::span<const std::uint8_t> wav);
  // The account's entries, oldest first.
  std::vector<KeptDictation> list(const std::string& account);
  // The recording of the account's entry `id`; nothing for an unknown id or another account's.
  std::optional<Bytes> recording(const std::string& account, std::string_view id);
  // False when the account has no entry `id`.
  bool remove(const std::string& account, std::string_view id);

  struct Totals {
    std::uint64_t count = 0;  // recordings on disk, of every account
    std::uint64_t bytes = 0;
  };
  Totals totals();
  // Deletes every kept dictation of every account; how many recordings there were.
  std::uint64_t clear();

 private:
  struct Entry;
  struct Scan;

  Scan scan();                                   // caller holds mutex_
  std::vector<Entry> entries(const Scan& scan);  // readable entries, oldest first; caller holds mutex_
  std::optional<Entry> find(const std::string& account, std::string_view id);  // caller holds mutex_
  void enforceLimits(const std::string& justKept);                             // caller holds mutex_
  void drop(const std::string& id, const std::string& why);                    // caller holds mutex_
  void reportOnce(const std::string& id, const std::string& why);              // caller holds mutex_

  core::DiagnosticLog& log_;
  std::optional<std::filesystem::path> folder_;
  WavCopy copyLastDictationWav_;
  KeptDictationLimits limits_;
  Clock now_;

  std::mutex mutex_;
  std::set<std::string> reported_;  // ids already logged as skipped
};

}  // namespace vocadra::audio
