#include "audio/cache.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "audio/recording_journal.h"
#include "config/build_settings.h"
#include "core/atomic_file.h"

namespace vocadra::audio {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderName = "audio";
constexpr const char* kUnresolvedFolder = "cannot resolve the local application-data folder";

std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return {s.begin(), s.end()};
}

std::string failureText(std::string_view what, const fs::path& p, const std::error_code& ec) {
  return std::string(what) + " " + utf8(p) + ": " + ec.message();
}

bool isAsciiAlphanumeric(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Bytes taken by the UTF-8 sequence at the start of `s`. A broken sequence counts as far as it stays a
// valid prefix (at least one byte), so each maximal broken piece becomes one replacement, as a lossy
// decoder would give one U+FFFD for it.
std::size_t sequenceLength(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t length = 1;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  }
  std::size_t taken = 1;
  while (taken < length && taken < s.size()) {
    const auto c = static_cast<unsigned char>(s[taken]);
    if (c < (taken == 1 ? low : 0x80) || c > (taken == 1 ? high : 0xBF)) break;
    ++taken;
  }
  return taken;
}

// Only ASCII letters, digits and "-" survive, so no id can name a parent, a separator, a drive or a
// reserved character on any system. An empty id gives the empty stem and the file ".wav", still inside
// the folder.
std::string safeStem(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (std::size_t i = 0; i < id.size();) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (isAsciiAlphanumeric(c) || c == '-') {
      out += static_cast<char>(c);
      ++i;
    } else {
      out += '_';
      i += sequenceLength(id.substr(i));
    }
  }
  return out;
}

// The folder, created with any missing parent, or the text of why it cannot be had.
std::variant<fs::path, std::string> ensureFolder(const std::optional<fs::path>& folder) {
  if (!folder) return std::string(kUnresolvedFolder);
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (!ec && !fs::is_directory(*folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return failureText("cannot create folder", *folder, ec);
  return *folder;
}

// The regular files directly in the folder; nothing when it cannot be listed to the end. Links are judged
// by themselves, never by what they point at.
std::optional<std::vector<fs::directory_entry>> regularFiles(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<fs::directory_entry> files;
  while (it != fs::directory_iterator()) {
    std::error_code statusError;
    const fs::file_status status = it->symlink_status(statusError);
    if (!statusError && fs::is_regular_file(status)) files.push_back(*it);
    it.increment(ec);
    if (ec) return std::nullopt;
  }
  return files;
}

// Eviction's rule for one file: everything goes at 0; otherwise what was last written more than `maxAgeSecs`
// whole seconds ago. A time in the future (a clock set back, a copied file) says nothing about the age.
bool olderThan(const fs::path& file, fs::file_time_type now, std::uint64_t maxAgeSecs) {
  if (maxAgeSecs == 0) return true;
  std::error_code ec;
  const fs::file_time_type written = fs::last_write_time(file, ec);
  if (ec || written > now) return false;
  const auto age = std::chrono::floor<std::chrono::seconds>(now - written).count();
  return static_cast<std::uint64_t>(age) > maxAgeSecs;
}

}  // namespace

std::optional<fs::path> audioCacheFolder(const std::optional<fs::path>& localAppData) {
  if (!localAppData) return std::nullopt;
  return *localAppData / config::kIdentifier / kFolderName;
}

AudioCache::AudioCache(core::DiagnosticLog& log, std::optional<fs::path> folder, CopyWav copyLastMeetingWav,
                       Clock now, Journals journals, KeptDictations* kept)
    : log_(log),
      folder_(std::move(folder)),
      copyLastMeetingWav_(std::move(copyLastMeetingWav)),
      now_(now ? std::move(now) : Clock([] { return std::chrono::file_clock::now(); })),
      journals_(std::move(journals)),
      kept_(kept) {}

void AudioCache::addCommands(core::Dispatcher& dispatcher) {
  dispatcher.addSync("meeting_save_audio", [this](const core::Args& a) { return save(a); });
  dispatcher.addSync("audio_stats", [this](const core::Args& a) { return stats(a); });
  dispatcher.addSync("clear_audio", [this](const core::Args& a) { return clear(a); });
  dispatcher.addSync("evict_audio", [this](const core::Args& a) { return evict(a); });
}

core::CommandResult AudioCache::save(const core::Args& args) {
  const std::string meetingId = args.text("meetingId");
  const std::optional<std::vector<std::uint8_t>> wav =
      copyLastMeetingWav_ ? copyLastMeetingWav_() : std::nullopt;
  if (!wav || wav->empty()) return core::CommandResult::failure("no_recording");

  auto folder = ensureFolder(folder_);
  if (const auto* error = std::get_if<std::string>(&folder)) return core::CommandResult::failure(*error);
  const fs::path file = std::get<fs::path>(folder) / (safeStem(meetingId) + ".wav");
  const std::span<const char> bytes(reinterpret_cast<const char*>(wav->data()), wav->size());
  if (const std::error_code ec = core::replaceFileAtomically(file, bytes, 0666))
    return core::CommandResult::failure(failureText("cannot write", file, ec));

  log_.write("[audio] saved " + std::to_string(wav->size()) + " bytes -> " + utf8(file));
  return core::CommandResult::success();
}

core::CommandResult AudioCache::stats(const core::Args&) {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  const auto folder = ensureFolder(folder_);
  const auto* path = std::get_if<fs::path>(&folder);
  if (const auto files = path ? regularFiles(*path) : std::nullopt) {
    for (const auto& file : *files) {
      std::error_code ec;
      const std::uintmax_t size = file.file_size(ec);
      if (ec) continue;
      ++count;
      bytes += size;
    }
  }
  Json result = Json::object();
  result["count"] = count;
  result["bytes"] = bytes;
  const KeptDictations::Totals kept = kept_ ? kept_->totals() : KeptDictations::Totals{};
  result["keptDictations"] = kept.count;
  result["keptDictationBytes"] = kept.bytes;
  return core::CommandResult::success(std::move(result));
}

// Only the recordings go: a link or a sub-folder in the cache was put there by someone else, so it stays
// (and what a link points at is never reached).
core::CommandResult AudioCache::clear(const core::Args&) {
  const std::uint64_t keptDictations = kept_ ? kept_->clear() : 0;
  removeJournals([](const fs::path&) { return true; });
  const auto folder = ensureFolder(folder_);
  if (const auto* error = std::get_if<std::string>(&folder)) return core::CommandResult::failure(*error);
  if (const auto files = regularFiles(std::get<fs::path>(folder))) {
    for (const auto& file : *files) {
      std::error_code ignored;
      fs::remove(file.path(), ignored);
    }
  }
  return core::CommandResult::success(Json{{"keptDictations", keptDictations}});
}

core::CommandResult AudioCache::evict(const core::Args& args) {
  const std::uint64_t maxAgeSecs = args.unsignedInteger("maxAgeSecs");
  const fs::file_time_type now = now_();
  // A journal is a recording that never reached the service, its only copy. Keeping no audio ("never")
  // means no copy of delivered recordings, so it keeps journals until the user sends or deletes them;
  // an age limit takes them like the cached files.
  if (maxAgeSecs > 0)
    removeJournals([&](const fs::path& journal) { return olderThan(journal, now, maxAgeSecs); });
  const auto folder = ensureFolder(folder_);
  if (!std::holds_alternative<fs::path>(folder)) return core::CommandResult::success();
  const auto files = regularFiles(std::get<fs::path>(folder));
  if (!files) return core::CommandResult::success();

  for (const auto& file : *files) {
    if (!olderThan(file.path(), now, maxAgeSecs)) continue;
    std::error_code ignored;
    fs::remove(file.path(), ignored);
  }
  return core::CommandResult::success();
}

// Failures are skipped like the cache's own: a journal that cannot go now goes at the next chance.
void AudioCache::removeJournals(const std::function<bool(const fs::path&)>& doomed) {
  if (!journals_.folder) return;
  const std::optional<std::string> writing = journals_.inProgress ? journals_.inProgress() : std::nullopt;
  for (const JournalEntry& journal : listJournals(*journals_.folder)) {
    if (journal.id == writing || !doomed(journal.path)) continue;
    std::error_code ignored;
    fs::remove(journal.path, ignored);
  }
}

}  // namespace vocadra::audio
