#include "audio/recording_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "audio/resampler.h"
#include "audio/wav.h"
#include "config/build_settings.h"
#include "platform/files.h"

namespace vocadra::audio {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderName = "journal";
constexpr std::uint8_t kMagic[4] = {'V', 'J', 'R', 'N'};
constexpr std::size_t kFixedHeader = 22;  // up to and including the source length
constexpr std::size_t kRecordHead = 12;   // magic, a, b
constexpr char kSamplesMagic[5] = "SMPL";
constexpr char kMeetingIdMagic[5] = "MTID";
constexpr std::size_t kMaxIdDigits = 20;
// Names tried after the start time's own when it is taken: two recordings never start in the same
// millisecond, so this only matters for a clock set back onto a journal still lying there.
constexpr int kNameAttempts = 1000;

constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}();

// CRC-32 (the polynomial of zip and PNG); pass the result back in to continue over more bytes.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) {
  crc = ~crc;
  for (const std::uint8_t b : bytes) crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
std::uint64_t get64(const std::uint8_t* p) {
  return std::uint64_t{get32(p)} | (std::uint64_t{get32(p + 4)} << 32);
}

std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return {s.begin(), s.end()};
}

std::error_code lastError() {
  const int e = errno;
  return e ? std::error_code(e, std::generic_category()) : std::make_error_code(std::errc::io_error);
}

class PlatformJournalFile final : public JournalFile {
 public:
  explicit PlatformJournalFile(int handle) : handle_(handle) {}
  ~PlatformJournalFile() override { platform::closeFile(handle_); }

  std::optional<std::string> write(std::span<const std::uint8_t> bytes) override {
    const char* data = reinterpret_cast<const char*>(bytes.data());
    for (std::size_t done = 0; done < bytes.size();) {
      errno = 0;
      const long n = platform::writeToFile(handle_, data + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (!(n < 0 && errno == EINTR)) {
        return "cannot write: " + lastError().message();
      }
    }
    return std::nullopt;
  }
  std::optional<std::string> sync() override {
    errno = 0;
    if (platform::flushFileToDisk(handle_) != 0) return "cannot flush to disk: " + lastError().message();
    return std::nullopt;
  }

 private:
  int handle_;
};

// Reads a file front to back, telling a clean end from a cut-off piece.
class Input {
 public:
  explicit Input(const fs::path& path) : in_(path, std::ios::binary) {}
  bool opened() const { return in_.is_open(); }
  bool failed() const { return in_.bad(); }
  // How many of the `n` bytes asked for were there.
  std::size_t read(std::uint8_t* p, std::size_t n) {
    in_.read(reinterpret_cast<char*>(p), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(in_.gcount());
  }

 private:
  std::ifstream in_;
};

JournalError problem(JournalProblem kind, const fs::path& path, std::string_view why) {
  return {kind, "journal " + utf8(path) + ": " + std::string(why)};
}

using SampleVisitor = std::function<void(std::uint8_t channel, std::span<const std::uint8_t> littleEndian)>;

// The header and every intact record; each samples record's payload goes to `onSamples` as it is read.
JournalResult<JournalContents> scan(const fs::path& path, const SampleVisitor& onSamples) {
  Input in(path);
  if (!in.opened()) return problem(JournalProblem::unreadable, path, "cannot open");

  JournalContents out;
  std::uint8_t fixed[kFixedHeader];
  const auto headerCut = [&] {
    return in.failed() ? problem(JournalProblem::unreadable, path, "cannot read")
                       : problem(JournalProblem::damaged, path, "too short for a header");
  };
  if (in.read(fixed, kFixedHeader) != kFixedHeader) return headerCut();
  if (std::memcmp(fixed, kMagic, 4) != 0) return problem(JournalProblem::damaged, path, "not a journal");
  const std::uint16_t version = get16(fixed + 4);
  if (version > kJournalVersion)
    return problem(JournalProblem::newerFormat, path, "format version " + std::to_string(version));
  const std::size_t sourceLength = get16(fixed + 20);
  if (sourceLength > kJournalMaxSource) return problem(JournalProblem::damaged, path, "damaged header");
  std::vector<std::uint8_t> rest(sourceLength + 4);
  if (in.read(rest.data(), rest.size()) != rest.size()) return headerCut();
  const std::uint32_t headerCrc = crc32(std::span(rest).first(sourceLength), crc32(fixed));
  if (headerCrc != get32(rest.data() + sourceLength) || version != kJournalVersion)
    return problem(JournalProblem::damaged, path, "damaged header");
  out.channels = get16(fixed + 6);
  if ((out.channels != 1 && out.channels != 2) || get32(fixed + 8) != kMeetingSampleRate)
    return problem(JournalProblem::damaged, path, "unexpected audio format");
  out.startedAtMs = static_cast<std::int64_t>(get64(fixed + 12));
  out.source.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(sourceLength));

  std::uint8_t head[kRecordHead];
  std::vector<std::uint8_t> body;
  for (;;) {
    const std::size_t got = in.read(head, kRecordHead);
    if (got != kRecordHead) {
      out.damaged = got != 0 || in.failed();
      break;
    }
    const std::uint32_t a = get32(head + 4), b = get32(head + 8);
    const bool samples = std::memcmp(head, kSamplesMagic, 4) == 0;
    const bool meetingId = std::memcmp(head, kMeetingIdMagic, 4) == 0;
    std::size_t payload = 0;
    if (samples && a < out.channels && b > 0 && b <= kJournalMaxRecordSamples) {
      payload = std::size_t{b} * 2;
    } else if (meetingId && a <= kJournalMaxMeetingId && b == 0) {
      payload = a;
    } else {
      out.damaged = true;
      break;
    }
    body.resize(payload + 4);
    if (in.read(body.data(), body.size()) != body.size() ||
        crc32(std::span(body).first(payload), crc32(head)) != get32(body.data() + payload)) {
      out.damaged = true;
      break;
    }
    const std::span<const std::uint8_t> content(body.data(), payload);
    if (samples) {
      out.sampleCounts[a] += b;
      if (onSamples) onSamples(static_cast<std::uint8_t>(a), content);
    } else {
      out.meetingId.emplace(content.begin(), content.end());
    }
  }
  return out;
}

}  // namespace

std::optional<fs::path> journalFolder(const std::optional<fs::path>& localAppData) {
  if (!localAppData) return std::nullopt;
  return *localAppData / config::kIdentifier / kFolderName;
}

bool isJournalId(std::string_view id) {
  return !id.empty() && id.size() <= kMaxIdDigits &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<JournalEntry> listJournals(const fs::path& folder) {
  std::vector<JournalEntry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code statusError;
    if (!fs::is_regular_file(it->symlink_status(statusError)) || statusError) continue;
    const fs::path& p = it->path();
    if (p.extension() != kJournalExtension) continue;
    const std::string stem = utf8(p.stem());
    if (isJournalId(stem)) out.push_back({stem, p});
  }
  // Equal-length digit strings sort as their numbers do; a shorter one is the smaller number.
  std::sort(out.begin(), out.end(), [](const JournalEntry& x, const JournalEntry& y) {
    return x.id.size() != y.id.size() ? x.id.size() < y.id.size() : x.id < y.id;
  });
  return out;
}

std::variant<std::unique_ptr<JournalFile>, std::error_code> createJournalFile(const fs::path& path) {
  errno = 0;
  const int handle = platform::createNewFile(path, 0600);
  if (handle < 0) return lastError();
  return std::unique_ptr<JournalFile>(std::make_unique<PlatformJournalFile>(handle));
}

std::variant<std::unique_ptr<JournalWriter>, std::string> JournalWriter::create(
    const fs::path& folder, const JournalHeader& header, const JournalFileOpener& open) {
  const std::string_view source = std::string_view(header.source).substr(0, kJournalMaxSource);
  const std::int64_t start = std::max<std::int64_t>(header.startedAtMs, 0);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string id = std::to_string(start + attempt);
    fs::path path = folder / (id + kJournalExtension);
    auto opened = open(path);
    if (const auto* ec = std::get_if<std::error_code>(&opened)) {
      if (*ec == std::errc::file_exists) continue;
      return "cannot create " + utf8(path) + ": " + ec->message();
    }
    std::unique_ptr<JournalWriter> writer(
        new JournalWriter(std::move(std::get<0>(opened)), std::move(id), std::move(path)));

    std::vector<std::uint8_t> bytes(kMagic, kMagic + 4);
    put16(bytes, kJournalVersion);
    put16(bytes, header.channels);
    put32(bytes, kMeetingSampleRate);
    put64(bytes, static_cast<std::uint64_t>(header.startedAtMs));
    put16(bytes, static_cast<std::uint16_t>(source.size()));
    bytes.insert(bytes.end(), source.begin(), source.end());
    put32(bytes, crc32(bytes));
    if (auto error = writer->file_->write(bytes)) {
      const fs::path failed = writer->path_;
      writer.reset();  // closed before removing: Windows keeps an open file
      std::error_code ignored;
      fs::remove(failed, ignored);
      return "cannot write " + utf8(failed) + ": " + *error;
    }
    return writer;
  }
  return "cannot create a journal in " + utf8(folder) + ": every name is taken";
}

std::optional<std::string> JournalWriter::writeRecord(const char (&magic)[5], std::uint32_t a,
                                                      std::uint32_t b,
                                                      std::span<const std::uint8_t> payload) {
  record_.clear();
  record_.insert(record_.end(), magic, magic + 4);
  put32(record_, a);
  put32(record_, b);
  record_.insert(record_.end(), payload.begin(), payload.end());
  put32(record_, crc32(record_));
  return file_->write(record_);
}

std::optional<std::string> JournalWriter::appendSamples(std::uint8_t channel,
                                                        std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> payload;
  while (!samples.empty()) {
    const std::size_t n = std::min<std::size_t>(samples.size(), kJournalMaxRecordSamples);
    payload.clear();
    payload.reserve(n * 2);
    for (const std::int16_t s : samples.first(n)) put16(payload, static_cast<std::uint16_t>(s));
    if (auto error = writeRecord(kSamplesMagic, channel, static_cast<std::uint32_t>(n), payload))
      return error;
    samples = samples.subspan(n);
  }
  return std::nullopt;
}

std::optional<std::string> JournalWriter::appendMeetingId(std::string_view meetingId) {
  meetingId = meetingId.substr(0, kJournalMaxMeetingId);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(meetingId.data());
  return writeRecord(kMeetingIdMagic, static_cast<std::uint32_t>(meetingId.size()), 0,
                     std::span(bytes, meetingId.size()));
}

std::optional<std::string> JournalWriter::sync() {
  return file_->sync();
}

std::uint64_t JournalContents::frames() const {
  return std::max(sampleCounts[0], channels > 1 ? sampleCounts[1] : 0);
}

double JournalContents::durationSec() const {
  return static_cast<double>(frames()) / kMeetingSampleRate;
}

JournalResult<JournalContents> readJournal(const fs::path& path) {
  std::array<std::vector<std::int16_t>, 2> samples;
  auto read = scan(path, [&](std::uint8_t channel, std::span<const std::uint8_t> le) {
    auto& out = samples[channel];
    for (std::size_t i = 0; i + 1 < le.size(); i += 2)
      out.push_back(static_cast<std::int16_t>(get16(le.data() + i)));
  });
  if (auto* contents = std::get_if<JournalContents>(&read)) contents->samples = std::move(samples);
  return read;
}

JournalResult<JournalContents> inspectJournal(const fs::path& path) {
  return scan(path, {});
}

JournalResult<JournalWav> journalWav(const fs::path& path) {
  auto inspected = inspectJournal(path);
  if (auto* error = std::get_if<JournalError>(&inspected)) return std::move(*error);
  JournalWav out{std::move(std::get<JournalContents>(inspected)), {}};
  const std::uint16_t channels = out.contents.channels;
  const std::uint64_t frames = out.contents.frames();
  auto header = wavHeader(channels, kMeetingSampleRate, frames * channels * 2);
  if (auto* error = std::get_if<std::string>(&header))
    return problem(JournalProblem::unreadable, path, *error);
  const auto& h = std::get<0>(header);
  // Zeros are the silence that pads the shorter channel, and whatever the second reading might not find.
  out.wav.assign(kWavHeaderSize + frames * channels * 2, 0);
  std::copy(h.begin(), h.end(), out.wav.begin());

  std::array<std::uint64_t, 2> at{};
  std::uint8_t* data = out.wav.data() + kWavHeaderSize;
  auto again = scan(path, [&](std::uint8_t channel, std::span<const std::uint8_t> le) {
    const std::uint64_t room = out.contents.sampleCounts[channel] - at[channel];
    const std::uint64_t n = std::min<std::uint64_t>(le.size() / 2, room);
    if (channels == 1) {
      std::memcpy(data + at[0] * 2, le.data(), n * 2);
    } else {
      std::uint8_t* p = data + at[channel] * 4 + channel * 2;
      for (std::uint64_t i = 0; i < n; ++i, p += 4) std::memcpy(p, le.data() + i * 2, 2);
    }
    at[channel] += n;
  });
  if (auto* error = std::get_if<JournalError>(&again)) return std::move(*error);
  return out;
}

}  // namespace vocadra::audio
