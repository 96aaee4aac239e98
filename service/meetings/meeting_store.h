#pragma once

// Meeting records as the API shows them, shared by the meeting routes and the worker.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app.h"
#include "dictation/text_processing.h"

namespace vocadra::service {

inline constexpr std::int64_t kMaxChunkSize = 4 * 1024 * 1024;  // announced by initiate
inline constexpr std::int64_t kContentLifetime = 24 * 3600;     // content kept at most a day after DONE
inline constexpr std::int64_t kMeetingBytesPerSecond = 16000 * 2 * 2;  // 16 kHz stereo 16-bit, as recorded

// What one meeting may store: --max-meeting-seconds of recorded audio plus a second's worth for the
// header, in at most as many chunks of the announced size as that takes.
inline std::int64_t maxMeetingBytes(const Options& options) {
  return options.maxMeetingSeconds * kMeetingBytesPerSecond + 64 * 1024;
}
inline std::int64_t maxMeetingChunks(const Options& options) {
  return (maxMeetingBytes(options) + kMaxChunkSize - 1) / kMaxChunkSize;
}

// Columns every item query selects, in this order, so itemFrom() can read them.
inline constexpr const char* kItemColumns =
    "id, source, status, title, created_at, duration_seconds, detected_speakers, language, note_date, error, "
    "progress, "
    "estimated_ready_at, seq";

// The meeting list item from a row selected with kItemColumns.
Json itemFrom(const Statement& row);

// Marks uploads whose window has closed as EXPIRED. Hold the Db lock.
void expireStaleUploads(App& app);

std::filesystem::path meetingAudioDir(App& app, const std::string& meetingId);
void deleteMeetingAudio(App& app, const std::string& meetingId);

bool validSource(const std::string& source);
bool validDate(const std::string& date);  // YYYY-MM-DD of a real calendar day

}  // namespace vocadra::service
