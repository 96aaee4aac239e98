#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/meeting_track.h"
#include "audio/recording_journal.h"
#include "core/diagnostic_log.h"
#include "core/dispatcher.h"
#include "platform/audio_host.h"

namespace vocadra::audio {

// What meeting_stop reports. The page sees the members in this order.
struct MeetingStopResult {
  double durationSec = 0;
  std::uint64_t fileSize = 0;
  std::string channelLayout;
  std::uint32_t sampleRate = kMeetingSampleRate;
  std::optional<std::string> journalId;  // the recording's journal, when one was kept

  Json toJson() const;
};

// Where and how often a recording is journaled (see recording_journal.h). Without a folder nothing is.
struct JournalOptions {
  std::optional<std::filesystem::path> folder{};
  // How often the samples gained are appended, and the longest the file goes without being made durable.
  std::chrono::milliseconds writeEvery{500};
  std::chrono::milliseconds syncEvery{2000};
  std::function<std::int64_t()> nowMs{};  // unix milliseconds; the system clock when empty
  JournalFileOpener openFile{};           // createJournalFile when empty
  // How a left-behind journal is read: inspectJournal and journalWav when empty.
  std::function<JournalResult<JournalContents>(const std::filesystem::path&)> inspect{};
  std::function<JournalResult<JournalWav>(const std::filesystem::path&)> rebuild{};
};

// Records one meeting at a time: the default microphone, and for calls also what the computer plays,
// each on a capture path of its own. Commands run on the UI thread (but the two that read journals, below);
// the microphone's data callback runs on the audio system's thread and the loopback on a thread of this
// recorder.
//
// The recording is also journaled to disk: a thread of the recording copies what each track gained every
// `writeEvery` and appends it, so a killed process leaves a file the next session can rebuild the meeting
// from. The journal is a second copy that never holds the recording back: when it cannot be created or
// written, one log line says why and the recording carries on in memory alone.
//
// Threads: commands on the caller's (UI) thread, except journal_pending and journal_recover, which read
// whole journals (an hour's call is 230 MB, read twice to rebuild it) and so run on the dispatcher's pool;
// capture paths as above; the journal thread, which alone touches the journal writer while it runs (stop
// and the destructor join it before they touch it).
// Locks: the slot (held through the whole of meeting_start, by the journal commands only for their checks
// against the recording in progress, never through a read, and by meeting_stop only while taking the
// recording out); LastMeetingWav (alone, or inside the slot); each track's lock (held by a capture path for
// one append, by the journal thread for one copy of what is new, by stop after the joins); the recording's
// journal lock (the journal thread's wake-up and the meeting id waiting to be written). The paused flag is
// an atomic read per buffer.
class MeetingRecorder {
 public:
  MeetingRecorder(core::DiagnosticLog& log, platform::AudioHost& host, JournalOptions journal = {});
  ~MeetingRecorder();
  MeetingRecorder(const MeetingRecorder&) = delete;
  MeetingRecorder& operator=(const MeetingRecorder&) = delete;

  // meeting_start, meeting_pause, meeting_resume, meeting_stop, and the journal's journal_set_meeting,
  // journal_pending, journal_recover, journal_discard.
  void addCommands(core::Dispatcher& dispatcher);

  // LastMeetingWav, for the upload and the audio cache. Each locks only for the moment of the operation.
  std::optional<WavBytes> takeLastWav();
  void putBackLastWav(WavBytes wav);  // replaces whatever it holds
  std::optional<WavBytes> copyLastWav() const;

  bool paused() const { return paused_.load(); }

  // The id of the journal being written, which nothing may delete; nothing when no recording runs or it
  // has no journal file.
  std::optional<std::string> journalInProgress() const;

 private:
  struct Recording;

  core::CommandResult start(const core::Args& args);
  core::CommandResult stop();
  void pause(bool paused);
  void runMicrophone(Recording& recording, platform::AudioDevice device, platform::InputFormat format);
  void runLoopback(Recording& recording);
  std::optional<platform::AudioDevice> reopenTarget(const platform::AudioDevice& lost);
  void appendSilence(MeetingTrack& track, std::mutex& mutex, std::chrono::steady_clock::duration gap);

  void openJournal(Recording& recording, const std::string& source);
  void runJournal(Recording& recording);
  void writeJournal(Recording& recording, bool last);
  void journalOff(Recording& recording, const std::string& reason);
  void stopJournalThread(Recording& recording);
  std::optional<std::string> closeJournal(Recording& recording, bool keep);

  core::CommandResult setJournalMeeting(const core::Args& args);
  core::CommandResult pendingJournal();
  core::CommandResult recoverJournal(const std::string& id);
  core::CommandResult discardJournal(const core::Args& args);

  core::DiagnosticLog& log_;
  platform::AudioHost& host_;
  JournalOptions journal_;
  std::atomic<bool> paused_{false};

  mutable std::mutex slotMutex_;
  std::unique_ptr<Recording> slot_;
  std::uint64_t starts_ = 0;  // guarded by slotMutex_: recordings started, so a recovery sees one come and go

  mutable std::mutex lastWavMutex_;
  std::optional<WavBytes> lastWav_;
};

}  // namespace vocadra::audio
