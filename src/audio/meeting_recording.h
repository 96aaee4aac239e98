#pragma once

// What the recorder's files share about the recording in progress; not for use outside them. The recorder
// is spread over: meeting_recorder.cpp (its commands but the journal's, start and stop, LastMeetingWav),
// meeting_capture.cpp (the microphone and loopback paths), meeting_journaling.cpp (the journal a recording
// writes as it goes) and meeting_journal_commands.cpp (the commands that read and remove journals).

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/meeting_recorder.h"

namespace vocadra::audio {

namespace fs = std::filesystem;

struct MeetingRecorder::Recording {
  std::chrono::steady_clock::time_point started;
  std::atomic<bool> stop{false};
  std::uint32_t micRate = 0;
  bool call = false;

  std::mutex micMutex;
  MeetingTrack mic;
  // Also guards the loopback rate, which is the system track's rate: 0 until the mix format is known.
  std::mutex systemMutex;
  MeetingTrack system;

  std::thread micThread;
  std::thread loopbackThread;

  // The journal. The writer is null when there is none: never made, or turned off by a failure. Its id and
  // path stay once the file exists, so the file is never taken for a left-behind one while this runs and a
  // partial one can be removed at stop.
  std::unique_ptr<JournalWriter> journal;
  std::string journalId;
  fs::path journalPath;
  bool journalFailed = false;                // the one log line has been written
  std::array<std::uint64_t, 2> journaled{};  // samples of each track already appended
  std::vector<std::int16_t> journalScratch;
  std::chrono::steady_clock::time_point lastSync;
  bool unsynced = false;
  std::thread journalThread;

  std::mutex journalMutex;
  std::condition_variable journalWake;
  bool journalStop = false;              // guarded by journalMutex
  std::optional<std::string> meetingId;  // guarded by journalMutex: waiting to be appended
};

inline std::string formatFixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

inline std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return {s.begin(), s.end()};
}

}  // namespace vocadra::audio
