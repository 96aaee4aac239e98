#include <system_error>
#include <utility>

#include "audio/meeting_recorder.h"
#include "audio/meeting_recording.h"

namespace vocadra::audio {

core::CommandResult MeetingRecorder::setJournalMeeting(const core::Args& args) {
  std::string meetingId = args.text("meetingId");
  std::lock_guard slot(slotMutex_);
  if (!slot_) return core::CommandResult::failure("not_recording");
  std::lock_guard lock(slot_->journalMutex);
  slot_->meetingId = std::move(meetingId);
  return core::CommandResult::success();
}

// The oldest journal a recording left behind. Files that can hold nothing to recover go on the way. On a
// pool thread, so a recording may start at any moment: each listed file is compared with the one being
// written only then (a recording that starts later writes a file of its own, never a listed one).
core::CommandResult MeetingRecorder::pendingJournal() {
  if (!journal_.folder) return core::CommandResult::success();
  for (const JournalEntry& entry : listJournals(*journal_.folder)) {
    if (journalInProgress() == entry.id) continue;
    auto inspected = journal_.inspect(entry.path);
    std::string useless;
    if (const auto* error = std::get_if<JournalError>(&inspected)) {
      if (error->problem != JournalProblem::damaged)
        continue;  // a reading problem may pass; a newer format is not ours
      useless = error->text;
    } else if (std::get<JournalContents>(inspected).frames() == 0) {
      useless = "journal " + utf8(entry.path) + ": no audio";
    }
    if (!useless.empty()) {
      std::error_code ignored;
      fs::remove(entry.path, ignored);
      log_.write("[meeting] journal removed: " + useless);
      continue;
    }
    const JournalContents& contents = std::get<JournalContents>(inspected);
    Json out = Json::object();
    out["id"] = entry.id;
    out["source"] = contents.source;
    out["durationSec"] = contents.durationSec();
    out["startedAt"] = contents.startedAtMs;
    out["channels"] = contents.channels;
    if (contents.meetingId) out["meetingId"] = *contents.meetingId;
    return core::CommandResult::success(std::move(out));
  }
  return core::CommandResult::success();
}

// On a pool thread, reading without the slot held so meeting_start never waits for the file; a recording
// that starts meanwhile wins, since its stop will fill LastMeetingWav with what the page uploads next.
core::CommandResult MeetingRecorder::recoverJournal(const std::string& id) {
  if (!isJournalId(id)) return core::CommandResult::failure("invalid_journal_id");
  std::uint64_t startsBefore = 0;
  {
    std::lock_guard slot(slotMutex_);
    if (slot_) return core::CommandResult::failure("recording_in_progress");
    startsBefore = starts_;
  }
  if (!journal_.folder) return core::CommandResult::failure("journal_not_found");
  const fs::path path = *journal_.folder / (id + kJournalExtension);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec)))
    return core::CommandResult::failure("journal_not_found");

  auto built = journal_.rebuild(path);
  if (const auto* error = std::get_if<JournalError>(&built)) {
    switch (error->problem) {
      case JournalProblem::damaged:
        return core::CommandResult::failure("journal_damaged");
      case JournalProblem::newerFormat:
        return core::CommandResult::failure("journal_unsupported");
      case JournalProblem::unreadable:
        break;
    }
    return core::CommandResult::failure(error->text);
  }
  JournalWav& journal = std::get<JournalWav>(built);
  if (journal.contents.frames() == 0) return core::CommandResult::failure("no_audio_captured");

  MeetingStopResult result;
  result.durationSec = journal.contents.durationSec();
  result.fileSize = journal.wav.size();
  result.channelLayout = journal.contents.channels == 2 ? "stereo" : "mono";
  result.journalId = id;
  {
    std::lock_guard slot(slotMutex_);
    if (starts_ != startsBefore) return core::CommandResult::failure("recording_in_progress");
    std::lock_guard lock(lastWavMutex_);
    lastWav_ = std::move(journal.wav);
  }
  log_.write("[meeting] recovered journal " + id + ": " + std::to_string(result.fileSize) + " bytes, " +
             formatFixed(result.durationSec, 1) + "s" + (journal.contents.damaged ? ", ends damaged" : ""));
  return core::CommandResult::success(result.toJson());
}

core::CommandResult MeetingRecorder::discardJournal(const core::Args& args) {
  const std::string id = args.text("id");
  if (!isJournalId(id)) return core::CommandResult::failure("invalid_journal_id");
  if (!journal_.folder) return core::CommandResult::success();
  if (journalInProgress() == id) return core::CommandResult::failure("journal_in_progress");
  const fs::path path = *journal_.folder / (id + kJournalExtension);
  std::error_code ec;
  // Only a journal's own kind of file: whatever else carries the name was not put there by a recording.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return core::CommandResult::success();
  if (!fs::remove(path, ec) && ec)
    return core::CommandResult::failure("cannot remove " + utf8(path) + ": " + ec.message());
  log_.write("[meeting] journal " + id + " discarded");
  return core::CommandResult::success();
}

}  // namespace vocadra::audio
