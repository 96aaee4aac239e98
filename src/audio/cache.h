#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/kept_dictations.h"
#include "core/diagnostic_log.h"
#include "core/dispatcher.h"

namespace vocadra::audio {

// The audio cache's folder inside the per-user local application-data folder: <root>/ru.vocadra.app/audio.
// Nothing when the root could not be resolved.
std::optional<std::filesystem::path> audioCacheFolder(
    const std::optional<std::filesystem::path>& localAppData);

// The meeting recordings kept on this computer for the user, one WAV per meeting id. Nothing in the program
// reads them back; the commands only write, count and delete. Only regular files directly in the folder are
// ever touched: symbolic links and sub-folders are not counted, deleted or followed, so a link placed in
// the folder can never make a command reach outside it.
//
// Clearing and eviction by age also take the recording journals (see recording_journal.h) that recordings
// left behind, so no meeting audio outlives what the user chose. Eviction with no age (keep no audio)
// leaves them: a journal holds a recording that never reached the service. The journal being written is
// never touched, nor anything in the journal folder that is not a journal.
//
// Clearing is "delete all audio on this device", so it also takes every kept dictation (of every account)
// and says how many; the statistics count them apart. Eviction by age leaves them: like a journal, a kept
// dictation is a recording that never reached the service.
//
// All commands run synchronously on the caller's thread and keep no state between calls.
class AudioCache {
 public:
  using CopyWav = std::function<std::optional<std::vector<std::uint8_t>>()>;
  using Clock = std::function<std::filesystem::file_time_type()>;

  struct Journals {
    std::optional<std::filesystem::path> folder;  // see journalFolder; nothing: no journals to look after
    std::function<std::optional<std::string>()> inProgress;  // the id of the journal being written
  };

  // `folder` is the cache folder itself (see audioCacheFolder), created on demand. `copyLastMeetingWav`
  // copies the recorder's last meeting WAV under its lock. `now` defaults to the file clock. `kept`, when
  // given, outlives the cache.
  AudioCache(core::DiagnosticLog& log, std::optional<std::filesystem::path> folder,
             CopyWav copyLastMeetingWav, Clock now = {}, Journals journals = {},
             KeptDictations* kept = nullptr);

  // meeting_save_audio, audio_stats, clear_audio, evict_audio.
  void addCommands(core::Dispatcher& dispatcher);

 private:
  core::CommandResult save(const core::Args& args);
  core::CommandResult stats(const core::Args& args);
  core::CommandResult clear(const core::Args& args);
  core::CommandResult evict(const core::Args& args);
  // Removes the left-behind journals `doomed` picks.
  void removeJournals(const std::function<bool(const std::filesystem::path&)>& doomed);

  core::DiagnosticLog& log_;
  std::optional<std::filesystem::path> folder_;
  CopyWav copyLastMeetingWav_;
  Clock now_;
  Journals journals_;
  KeptDictations* kept_;
};

}  // namespace vocadra::audio
