#include "meetings/meeting_store.h"

#include <string>

#include "http/http_util.h"
#include "storage/db.h"

namespace vocadra::service {

Json itemFrom(const Statement& row) {
  Json item;
  item["id"] = row.text(0);
  item["meetingId"] = row.text(0);
  item["source"] = row.text(1);
  item["status"] = row.text(2);
  item["title"] = row.isNull(3) ? Json(nullptr) : Json(row.text(3));
  item["createdAt"] = isoTime(row.i64(4));
  item["durationSeconds"] = row.isNull(5) ? Json(nullptr) : Json(row.real(5));
  item["detectedSpeakers"] = row.isNull(6) ? Json(nullptr) : Json(row.i64(6));
  item["language"] = row.isNull(7) ? Json(nullptr) : Json(row.text(7));
  if (!row.isNull(8)) item["noteDate"] = row.text(8);
  if (!row.isNull(9)) item["error"] = row.text(9);
  item["progress"] = row.i64(10);
  if (!row.isNull(11)) item["estimatedReadyAt"] = isoTime(row.i64(11));
  return item;
}

void expireStaleUploads(App& app) {
  app.db.exec(
      "UPDATE meetings SET status = 'EXPIRED', error = 'upload_expired' WHERE status = 'UPLOADING' AND "
      "upload_deadline <= ?",
      nowSeconds());
}

std::filesystem::path meetingAudioDir(App& app, const std::string& meetingId) {
  return app.audioDir / meetingId;
}

void deleteMeetingAudio(App& app, const std::string& meetingId) {
  std::error_code ec;
  std::filesystem::remove_all(meetingAudioDir(app, meetingId), ec);
  auto lock = app.db.lock();
  app.db.exec("DELETE FROM meeting_chunks WHERE meeting_id = ?", meetingId);
}

bool validSource(const std::string& source) {
  return source == "CALL" || source == "IN_PERSON" || source == "VOICE_NOTE";
}

bool validDate(const std::string& date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (date[i] < '0' || date[i] > '9') return false;
  const int y = std::stoi(date.substr(0, 4));
  const int m = std::stoi(date.substr(5, 2));
  const int d = std::stoi(date.substr(8, 2));
  if (y < 1970 || m < 1 || m > 12 || d < 1) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

}  // namespace vocadra::service
