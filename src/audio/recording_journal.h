#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

// The recording journal: while a meeting is recorded its 16 kHz samples are appended to a file beside the
// audio cache, so a process that is killed, or a machine that loses power, leaves behind everything but the
// last few seconds. The next session can rebuild the meeting's WAV from that file.
//
// A journal is <folder>/<start unix ms>.vjr. Everything is little-endian:
//   header   "VJRN", version u16 (1), channels u16 (1 or 2), sample rate u32 (16000), start unix ms i64,
//            source length u16, source bytes, CRC-32 of all the header bytes before it
//   records  one after another to the end of the file, each
//              magic[4], a u32, b u32, payload, CRC-32 of everything in the record before it
//            "SMPL": a = channel (0 microphone, 1 system audio), b = sample count, payload the int16 samples
//            "MTID": a = byte length, b = 0, payload the meeting id's bytes
// A reader takes records until the end of the file or the first record that is cut off or fails its check:
// the writer only ever appends, so everything before that point is exactly what was written.
namespace vocadra::audio {

inline constexpr const char* kJournalExtension = ".vjr";
inline constexpr std::uint16_t kJournalVersion = 1;
// The most samples one record holds (16 s at 16 kHz); longer runs are split. A reader refuses larger counts,
// so a damaged count can never make it allocate more than this.
inline constexpr std::uint32_t kJournalMaxRecordSamples = 1u << 18;
inline constexpr std::size_t kJournalMaxMeetingId = 1024;
inline constexpr std::size_t kJournalMaxSource = 255;

// The journal folder beside the audio cache: <root>/ru.vocadra.app/journal. Nothing when the root could not
// be resolved.
std::optional<std::filesystem::path> journalFolder(const std::optional<std::filesystem::path>& localAppData);

// Whether `id` can name a journal: 1 to 20 ASCII digits and nothing else. Ids come from pages, so this is
// what keeps outside text from ever naming another path.
bool isJournalId(std::string_view id);

struct JournalEntry {
  std::string id;
  std::filesystem::path path;
};
// The journals directly in `folder`: regular files (never links) named <id>.vjr, oldest first by the start
// time their name holds. Empty when the folder is missing or cannot be listed.
std::vector<JournalEntry> listJournals(const std::filesystem::path& folder);

// Where a journal's bytes go. Destroying it closes the file. Not thread-safe.
class JournalFile {
 public:
  virtual ~JournalFile() = default;
  // All of `bytes`, or the text of why not (some may have been written).
  virtual std::optional<std::string> write(std::span<const std::uint8_t> bytes) = 0;
  // Everything written so far reaches the disk.
  virtual std::optional<std::string> sync() = 0;
};
// Creates a new file; an existing name (a link included) fails with std::errc::file_exists.
using JournalFileOpener =
    std::function<std::variant<std::unique_ptr<JournalFile>, std::error_code>(const std::filesystem::path&)>;
// The platform's files: created exclusively (never through a link), readable by the user alone.
std::variant<std::unique_ptr<JournalFile>, std::error_code> createJournalFile(
    const std::filesystem::path& path);

struct JournalHeader {
  std::string source;  // kept to its first kJournalMaxSource bytes
  std::uint16_t channels = 1;
  std::int64_t startedAtMs = 0;
};

// Appends one recording's journal. Every failure is returned as text; after one the file may end in a
// partial record, which readers take as its end, and the writer must not be used further. Not thread-safe.
class JournalWriter {
 public:
  // Creates <folder>/<startedAtMs>.vjr (or the next free millisecond when that name is taken) and writes the
  // header. The folder must exist.
  static std::variant<std::unique_ptr<JournalWriter>, std::string> create(
      const std::filesystem::path& folder, const JournalHeader& header,
      const JournalFileOpener& open = createJournalFile);

  const std::string& id() const { return id_; }
  const std::filesystem::path& path() const { return path_; }

  std::optional<std::string> appendSamples(std::uint8_t channel, std::span<const std::int16_t> samples);
  std::optional<std::string> appendMeetingId(std::string_view meetingId);
  std::optional<std::string> sync();

 private:
  JournalWriter(std::unique_ptr<JournalFile> file, std::string id, std::filesystem::path path)
      : file_(std::move(file)), id_(std::move(id)), path_(std::move(path)) {}
  std::optional<std::string> writeRecord(const char (&magic)[5], std::uint32_t a, std::uint32_t b,
                                         std::span<const std::uint8_t> payload);

  std::unique_ptr<JournalFile> file_;
  std::string id_;
  std::filesystem::path path_;
  std::vector<std::uint8_t> record_;
};

// What a journal holds, as far as it could be read.
struct JournalContents {
  std::string source;
  std::uint16_t channels = 1;
  std::int64_t startedAtMs = 0;
  std::optional<std::string> meetingId;              // the last one recorded
  std::array<std::uint64_t, 2> sampleCounts{};       // per channel, at 16 kHz
  std::array<std::vector<std::int16_t>, 2> samples;  // filled by readJournal only
  bool damaged = false;  // reading stopped at a cut-off or damaged record rather than at the end

  std::uint64_t frames() const;  // the longer channel
  double durationSec() const;
};

enum class JournalProblem {
  unreadable,   // the file could not be opened or read: nothing is known about it
  damaged,      // too short for a header, or the header fails its check: it holds nothing to recover
  newerFormat,  // a version this build does not know: left alone
};
struct JournalError {
  JournalProblem problem;
  std::string text;
};
template <typename T>
using JournalResult = std::variant<T, JournalError>;

// The header and every intact record, with the samples.
JournalResult<JournalContents> readJournal(const std::filesystem::path& path);
// The same without keeping the samples (their counts are there).
JournalResult<JournalContents> inspectJournal(const std::filesystem::path& path);

struct JournalWav {
  JournalContents contents;  // without the samples
  std::vector<std::uint8_t> wav;
};
// The journal as the meeting's WAV, laid out as encodeMeetingWav lays it out: mono, or stereo with the
// microphone left and the system audio right, the shorter padded with silence. The file is read twice so
// the samples are never held beside the WAV.
JournalResult<JournalWav> journalWav(const std::filesystem::path& path);

}  // namespace vocadra::audio
