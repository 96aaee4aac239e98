#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "audio/meeting_recorder.h"
#include "audio/recording_journal.h"
#include "audio/wav.h"
#include "support/temp_folder.h"

namespace vocadra::audio {
namespace {

namespace fs = std::filesystem;
using Samples = std::vector<std::int16_t>;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeAll(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Distinct values, negative ones included, so a lost, doubled, reordered or byte-swapped sample shows.
Samples ramp(std::size_t n, int seed) {
  Samples out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(static_cast<std::int16_t>((seed * 7919 + static_cast<int>(i) * 613) % 65536 - 32768));
  return out;
}

Samples concat(std::initializer_list<Samples> parts) {
  Samples out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One thing appended to a journal: samples for a channel, or a meeting id.
struct Record {
  std::uint8_t channel = 0;
  Samples samples;
  std::optional<std::string> meetingId;
};

std::unique_ptr<JournalWriter> makeJournal(const fs::path& folder, const JournalHeader& header,
                                           const std::vector<Record>& records) {
  auto created = JournalWriter::create(folder, header);
  if (auto* error = std::get_if<std::string>(&created)) {
    ADD_FAILURE() << *error;
    return nullptr;
  }
  auto writer = std::move(std::get<0>(created));
  for (const Record& r : records) {
    const auto error =
        r.meetingId ? writer->appendMeetingId(*r.meetingId) : writer->appendSamples(r.channel, r.samples);
    EXPECT_FALSE(error) << *error;
  }
  EXPECT_FALSE(writer->sync());
  return writer;
}

JournalContents contentsOf(const JournalResult<JournalContents>& read) {
  if (const auto* error = std::get_if<JournalError>(&read)) {
    ADD_FAILURE() << error->text;
    return {};
  }
  return std::get<JournalContents>(read);
}

// The interleaved WAV a journal's channels should give, padded with silence to the longer one.
WavBytes expectedWav(const Samples& left, const Samples* right) {
  Samples interleaved;
  const std::size_t frames = std::max(left.size(), right ? right->size() : 0);
  for (std::size_t i = 0; i < frames; ++i) {
    interleaved.push_back(i < left.size() ? left[i] : 0);
    if (right) interleaved.push_back(i < right->size() ? (*right)[i] : 0);
  }
  return std::get<0>(encodeWav(interleaved, right ? 2 : 1, kMeetingSampleRate));
}

class RecordingJournalTest : public ::testing::Test {
 protected:
  testing::TempFolder folder{"vocadra-journal"};
};

TEST(JournalNames, OnlyPlainDigitStemsAreIds) {
  for (const char* id : {"0", "1719400000123", "12345678901234567890"}) EXPECT_TRUE(isJournalId(id)) << id;
  for (const char* id : {"", "123456789012345678901", "-1", "+1", "1.5", "12a", "1 ", " 1", "../1", "1/2",
                         "1\\2", "1.vjr", "\xD9\xA3" /* Arabic-Indic three */})
    EXPECT_FALSE(isJournalId(id)) << id;
  EXPECT_FALSE(
      isJournalId(std::string("1\0"
                              "2",
                              3)));
  EXPECT_EQ(journalFolder(fs::path("/home/u/.local/share")),
            fs::path("/home/u/.local/share/ru.vocadra.app/journal"));
  EXPECT_EQ(journalFolder(std::nullopt), std::nullopt);
}

TEST_F(RecordingJournalTest, ListingTakesJournalFilesOnlyOldestFirst) {
  for (const char* name :
       {"1000.vjr", "999.vjr", "42.vjr", "abc.vjr", "12.wav", "7.vjr.tmp", ".5.vjr", "x.1.vjr"})
    writeAll(folder / name, "x");
  fs::create_directory(folder / "5.vjr");
  fs::create_symlink(folder / "42.vjr", folder / "6.vjr");
  std::vector<std::string> ids;
  for (const auto& entry : listJournals(folder.path())) {
    ids.push_back(entry.id);
    EXPECT_EQ(entry.path, folder / (entry.id + ".vjr"));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"42", "999", "1000"}));
  EXPECT_TRUE(listJournals(folder / "missing").empty());
}

TEST_F(RecordingJournalTest, WhatIsWrittenIsReadBack) {
  const Samples big = ramp(kJournalMaxRecordSamples + 3, 9);  // more than one record can hold
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::vector<Record> records;
    Samples mic, system;
    std::optional<std::string> meetingId;
  };
  const Case cases[] = {
      {"mono", 1, {{0, ramp(5, 1)}, {0, ramp(7, 2)}}, concat({ramp(5, 1), ramp(7, 2)}), {}, {}},
      {"stereo, microphone longer",
       2,
       {{0, ramp(9, 1)}, {1, ramp(4, 2)}, {0, ramp(3, 3)}},
       concat({ramp(9, 1), ramp(3, 3)}),
       ramp(4, 2),
       {}},
      {"stereo, system longer, meeting id set twice",
       2,
       {{1, ramp(6, 4)}, {0, {}, "m-first"}, {0, ramp(2, 5)}, {1, ramp(8, 6)}, {0, {}, "m-second"}},
       ramp(2, 5),
       concat({ramp(6, 4), ramp(8, 6)}),
       "m-second"},
      {"stereo, system silent", 2, {{0, ramp(3, 7)}}, ramp(3, 7), {}, {}},
      {"a run split over records", 1, {{0, big}}, big, {}, {}},
  };
  std::int64_t start = 1719400000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto writer = makeJournal(folder.path(), {"CALL", c.channels, ++start}, c.records);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->id(), std::to_string(start));
    EXPECT_EQ(writer->path(), folder / (std::to_string(start) + ".vjr"));

    const JournalContents read = contentsOf(readJournal(writer->path()));
    EXPECT_EQ(read.source, "CALL");
    EXPECT_EQ(read.channels, c.channels);
    EXPECT_EQ(read.startedAtMs, start);
    EXPECT_EQ(read.meetingId, c.meetingId);
    EXPECT_FALSE(read.damaged);
    EXPECT_EQ(read.samples[0], c.mic);
    EXPECT_EQ(read.samples[1], c.system);
    EXPECT_EQ(read.durationSec(), static_cast<double>(std::max(c.mic.size(), c.system.size())) / 16000);

    const JournalContents inspected = contentsOf(inspectJournal(writer->path()));
    EXPECT_EQ(inspected.sampleCounts, (std::array<std::uint64_t, 2>{c.mic.size(), c.system.size()}));
    EXPECT_TRUE(inspected.samples[0].empty()) << "inspecting keeps no samples";

    const auto wav = journalWav(writer->path());
    ASSERT_EQ(wav.index(), 0u) << std::get<JournalError>(wav).text;
    EXPECT_TRUE(std::get<JournalWav>(wav).wav == expectedWav(c.mic, c.channels == 2 ? &c.system : nullptr));
  }
}

// A journal ends wherever the process was stopped, so its last record can be cut anywhere.
TEST_F(RecordingJournalTest, AJournalCutAnywhereKeepsEveryRecordBeforeTheCut) {
  const std::vector<Record> before = {{0, ramp(3, 1)}, {0, {}, "meeting-7"}, {1, ramp(4, 2)}};
  const Samples last = ramp(5, 3);
  const auto writer = makeJournal(folder.path(), {"CALL", 2, 1}, before);
  const std::size_t prefix = readAll(writer->path()).size();
  ASSERT_FALSE(writer->appendSamples(0, last));
  const std::string whole = readAll(writer->path());
  ASSERT_EQ(whole.size(), prefix + 12 + last.size() * 2 + 4);

  const fs::path cut = folder / "cut.vjr";
  for (std::size_t length = prefix; length <= whole.size(); ++length) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    writeAll(cut, std::string_view(whole).substr(0, length));
    const JournalContents read = contentsOf(readJournal(cut));
    const bool complete = length == whole.size();
    EXPECT_EQ(read.samples[0], complete ? concat({ramp(3, 1), last}) : ramp(3, 1));
    EXPECT_EQ(read.samples[1], ramp(4, 2));
    EXPECT_EQ(read.meetingId, "meeting-7");
    EXPECT_EQ(read.damaged, length != prefix && !complete);
  }

  const std::size_t header = 22 + 4 + 4;  // "CALL"
  for (std::size_t length = 0; length < header; ++length) {
    writeAll(cut, std::string_view(whole).substr(0, length));
    const auto read = readJournal(cut);
    ASSERT_EQ(read.index(), 1u) << "cut at " << length;
    EXPECT_EQ(std::get<JournalError>(read).problem, JournalProblem::damaged) << "cut at " << length;
  }
  writeAll(cut, std::string_view(whole).substr(0, header));
  EXPECT_EQ(contentsOf(readJournal(cut)).frames(), 0u) << "a whole header alone is a journal without audio";
}

TEST_F(RecordingJournalTest, ADamagedRecordEndsRecoveryThere) {
  const auto writer = makeJournal(folder.path(), {"IN_PERSON", 1, 1}, {{0, ramp(3, 1)}, {0, {}, "m-1"}});
  const std::size_t start = readAll(writer->path()).size();
  ASSERT_FALSE(writer->appendSamples(0, ramp(4, 2)));
  const std::size_t end = readAll(writer->path()).size();
  ASSERT_FALSE(writer->appendSamples(0, ramp(5, 3)));
  const std::string whole = readAll(writer->path());

  const fs::path damaged = folder / "damaged.vjr";
  for (std::size_t at = start; at < end; ++at) {
    SCOPED_TRACE("byte " + std::to_string(at));
    std::string bytes = whole;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    writeAll(damaged, bytes);
    const JournalContents read = contentsOf(readJournal(damaged));
    EXPECT_EQ(read.samples[0], ramp(3, 1)) << "nothing from the damaged record or after it";
    EXPECT_EQ(read.meetingId, "m-1");
    EXPECT_TRUE(read.damaged);
  }
}

TEST_F(RecordingJournalTest, AHeaderThatFailsItsCheckHoldsNothing) {
  const auto writer = makeJournal(folder.path(), {"VOICE_NOTE", 1, 1}, {{0, ramp(3, 1)}});
  const std::string whole = readAll(writer->path());
  const std::size_t header = 22 + 10 + 4;
  const fs::path damaged = folder / "damaged.vjr";
  for (std::size_t at = 0; at < header; ++at) {
    std::string bytes = whole;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    writeAll(damaged, bytes);
    const auto read = readJournal(damaged);
    ASSERT_EQ(read.index(), 1u) << "byte " << at;
    // Only the version can make a damaged header look like a later format, which is left alone.
    EXPECT_EQ(std::get<JournalError>(read).problem,
              at == 5 ? JournalProblem::newerFormat : JournalProblem::damaged)
        << "byte " << at << ": " << std::get<JournalError>(read).text;
  }

  std::string newer = whole;
  newer[4] = 2;
  writeAll(damaged, newer);
  EXPECT_EQ(std::get<JournalError>(readJournal(damaged)).problem, JournalProblem::newerFormat);
  writeAll(damaged, "RIFF....WAVEfmt not a journal at all");
  EXPECT_EQ(std::get<JournalError>(readJournal(damaged)).problem, JournalProblem::damaged);
  EXPECT_EQ(std::get<JournalError>(readJournal(folder / "missing.vjr")).problem, JournalProblem::unreadable);
}

// The journal thread copies what the tracks gained as they grow; the WAV rebuilt from that must be the
// one the recording itself encodes.
TEST_F(RecordingJournalTest, TheWavFromAJournalIsTheRecordingsOwn) {
  struct Case {
    const char* name;
    std::uint32_t micRate;
    std::size_t micBuffers;
    std::optional<std::uint32_t> systemRate;  // nothing: not a call
    std::size_t systemBuffers;
  };
  const Case cases[] = {
      {"mono, three seconds over two blocks", 48000, 300, {}, 0},
      {"call, microphone longer", 48000, 250, 44100, 120},
      {"call, system longer", 44100, 40, 48000, 310},
      {"call, loopback never started", 16000, 90, 0, 0},
  };
  std::int64_t start = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeetingTrack mic(c.micRate), system(c.systemRate.value_or(0));
    const std::uint16_t channels = c.systemRate ? 2 : 1;
    const auto writer = makeJournal(folder.path(), {"CALL", channels, ++start}, {});
    std::array<std::uint64_t, 2> journaled{};
    const auto journal = [&] {
      // Pieces of a size that divides no block, so pieces start and end anywhere inside blocks.
      for (std::uint8_t channel = 0; channel < channels; ++channel) {
        Samples fresh;
        do {
          fresh.clear();
          (channel == 0 ? mic : system).copySamples(journaled[channel], fresh, 7919);
          journaled[channel] += fresh.size();
          ASSERT_FALSE(writer->appendSamples(channel, fresh));
        } while (fresh.size() == 7919);
      }
    };
    for (std::size_t b = 0; b < std::max(c.micBuffers, c.systemBuffers); ++b) {
      std::vector<float> buffer(c.micRate / 100);
      for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = 0.9f * static_cast<float>(std::sin(0.013 * static_cast<double>(b * buffer.size() + i)));
      if (b < c.micBuffers) mic.append(buffer);
      if (b < c.systemBuffers) system.append(std::vector<float>(buffer.rbegin(), buffer.rend()));
      if (b % 37 == 0) journal();  // rounds that fall anywhere inside the blocks
    }
    mic.finish();
    system.finish();
    journal();
    ASSERT_GT(mic.blockCount(), c.micBuffers > 200 ? 1u : 0u);

    const auto rebuilt = journalWav(writer->path());
    ASSERT_EQ(rebuilt.index(), 0u) << std::get<JournalError>(rebuilt).text;
    const auto encoded = encodeMeetingWav(mic, c.systemRate ? &system : nullptr);
    ASSERT_EQ(encoded.index(), 0u);
    EXPECT_TRUE(std::get<JournalWav>(rebuilt).wav == std::get<WavBytes>(encoded));
  }
}

TEST_F(RecordingJournalTest, ATakenNameMovesToTheNextMillisecondAndAMissingFolderIsReported) {
  writeAll(folder / "500.vjr", "left behind");
  const auto writer = makeJournal(folder.path(), {"CALL", 2, 500}, {{0, ramp(2, 1)}});
  EXPECT_EQ(writer->id(), "501");
  EXPECT_EQ(readAll(folder / "500.vjr"), "left behind");
  EXPECT_EQ(contentsOf(readJournal(writer->path())).startedAtMs, 500) << "the header keeps the true start";

  const auto missing = JournalWriter::create(folder / "missing", {"CALL", 2, 1});
  ASSERT_EQ(missing.index(), 1u);
  EXPECT_NE(std::get<std::string>(missing).find((folder / "missing" / "1.vjr").string()), std::string::npos)
      << std::get<std::string>(missing);
}

}  // namespace
}  // namespace vocadra::audio
