#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/meeting_recorder.h"
#include "audio/meeting_recording.h"

namespace vocadra::audio {
namespace {

// The most samples the journal copies and appends at once (4 s at 16 kHz, 128 KiB).
constexpr std::size_t kJournalPieceSamples = std::size_t{1} << 16;

}  // namespace

// Runs inside meeting_start. Nothing here can fail the recording.
void MeetingRecorder::openJournal(Recording& recording, const std::string& source) {
  if (!journal_.folder) return;
  const fs::path& folder = *journal_.folder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec && !fs::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return journalOff(recording, "cannot create folder " + utf8(folder) + ": " + ec.message());

  try {
    auto created = JournalWriter::create(
        folder, {source, recording.call ? std::uint16_t{2} : std::uint16_t{1}, journal_.nowMs()},
        journal_.openFile);
    if (const auto* error = std::get_if<std::string>(&created)) return journalOff(recording, *error);
    recording.journal = std::move(std::get<std::unique_ptr<JournalWriter>>(created));
  } catch (const std::exception& e) {
    return journalOff(recording, e.what());
  }
  recording.journalId = recording.journal->id();
  recording.journalPath = recording.journal->path();
  recording.lastSync = std::chrono::steady_clock::now();
  try {
    recording.journalThread = std::thread(&MeetingRecorder::runJournal, this, std::ref(recording));
  } catch (const std::system_error& e) {
    return journalOff(recording, e.what());
  }
  log_.write("[meeting] journal -> " + utf8(recording.journalPath));
}

void MeetingRecorder::runJournal(Recording& recording) {
  std::unique_lock lock(recording.journalMutex);
  while (!recording.journalWake.wait_for(lock, journal_.writeEvery, [&] { return recording.journalStop; })) {
    lock.unlock();
    writeJournal(recording, false);
    lock.lock();
  }
}

// One round: what each track gained since the last one, copied under the track's lock (the capture path
// waits for a copy of half a second of 16-bit samples at most) and appended outside it.
void MeetingRecorder::writeJournal(Recording& recording, bool last) {
  if (!recording.journal) return;
  try {
    std::optional<std::string> meetingId;
    {
      std::lock_guard lock(recording.journalMutex);
      meetingId = std::exchange(recording.meetingId, std::nullopt);
    }
    if (meetingId) {
      if (auto error = recording.journal->appendMeetingId(*meetingId)) return journalOff(recording, *error);
      recording.unsynced = true;
    }
    // In pieces, so what a round holds in memory stays small however far the journal has fallen behind.
    for (std::uint8_t channel = 0; channel < (recording.call ? 2 : 1); ++channel) {
      std::vector<std::int16_t>& fresh = recording.journalScratch;
      do {
        fresh.clear();
        {
          std::lock_guard lock(channel == 0 ? recording.micMutex : recording.systemMutex);
          (channel == 0 ? recording.mic : recording.system)
              .copySamples(recording.journaled[channel], fresh, kJournalPieceSamples);
        }
        if (fresh.empty()) break;
        if (auto error = recording.journal->appendSamples(channel, fresh))
          return journalOff(recording, *error);
        recording.journaled[channel] += fresh.size();
        recording.unsynced = true;
      } while (fresh.size() == kJournalPieceSamples);
    }
    if (last) recording.journalScratch = {};
    const auto now = std::chrono::steady_clock::now();
    if (recording.unsynced && (last || now - recording.lastSync >= journal_.syncEvery)) {
      if (auto error = recording.journal->sync()) return journalOff(recording, *error);
      recording.lastSync = now;
      recording.unsynced = false;
    }
  } catch (const std::exception& e) {
    journalOff(recording, e.what());
  }
}

void MeetingRecorder::journalOff(Recording& recording, const std::string& reason) {
  recording.journal.reset();
  if (recording.journalFailed) return;
  recording.journalFailed = true;
  log_.write("[meeting] journal off: " + reason);
}

void MeetingRecorder::stopJournalThread(Recording& recording) {
  {
    std::lock_guard lock(recording.journalMutex);
    recording.journalStop = true;
  }
  recording.journalWake.notify_all();
  if (recording.journalThread.joinable()) recording.journalThread.join();
}

// Closes the journal file. It stays, and its id is returned, only when `keep` and nothing went wrong: a
// journal that missed samples must not be offered later as the recording.
std::optional<std::string> MeetingRecorder::closeJournal(Recording& recording, bool keep) {
  const bool intact = recording.journal != nullptr;
  recording.journal.reset();
  if (recording.journalPath.empty()) return std::nullopt;
  if (intact && keep) return recording.journalId;
  std::error_code ignored;
  fs::remove(recording.journalPath, ignored);
  return std::nullopt;
}

}  // namespace vocadra::audio
