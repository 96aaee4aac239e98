#include "audio/kept_dictations.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <system_error>
#include <tuple>
#include <utility>

#include "audio/wav.h"
#include "config/build_settings.h"
#include "core/atomic_file.h"

namespace vocadra::audio {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderName = "kept-dictations";
constexpr std::uintmax_t kRecordSizeLimit = 1 << 20;  // a record is a few hundred bytes; beyond: not ours

std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return {s.begin(), s.end()};
}

bool isRegularFile(const fs::path& p, std::uintmax_t* size = nullptr) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(p, ec)) || ec) return false;
  if (size) *size = fs::file_size(p, ec);
  return !ec;
}

bool isRealFolder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec)) && !ec;
}

std::optional<std::string> readSmallFile(const fs::path& p, std::uintmax_t limit) {
  std::uintmax_t size = 0;
  if (!isRegularFile(p, &size) || size > limit) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return std::nullopt;
  return text;
}

// A version 4 UUID: lowercase hex and "-", so it passes isKeptDictationId.
std::string newId() {
  static thread_local std::mt19937_64 random{std::random_device{}() ^
                                             (std::uint64_t{std::random_device{}()} << 32)};
  const std::uint64_t high = (random() & ~0xF000ull) | 0x4000ull;
  const std::uint64_t low = (random() & ~(3ull << 62)) | (2ull << 62);
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
  return text;
}

std::string isoDate(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(at);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss time{ms - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}

Json toJson(const KeptDictation& d) {
  return Json{{"id", d.id},           {"account", d.account},
              {"date", d.date},       {"durationSec", d.durationSec},
              {"message", d.message}, {"settings", d.settings}};
}

// Every member present with its type, and the id the file is named after.
std::optional<KeptDictation> fromJson(const std::string& text, const std::string& id) {
  const Json j = Json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto has = [&](const char* key, Json::value_t type) {
    const auto it = j.find(key);
    return it != j.end() && (it->type() == type || (type == Json::value_t::number_float && it->is_number()));
  };
  if (!has("id", Json::value_t::string) || !has("account", Json::value_t::string) ||
      !has("date", Json::value_t::string) || !has("durationSec", Json::value_t::number_float) ||
      !has("message", Json::value_t::string) || !has("settings", Json::value_t::object) || j.at("id") != id)
    return std::nullopt;
  return KeptDictation{id,
                       j.at("account").get<std::string>(),
                       j.at("date").get<std::string>(),
                       j.at("durationSec").get<double>(),
                       j.at("message").get<std::string>(),
                       j.at("settings")};
}

// Looked at again just before: whatever else stands under the name (a link above all) stays.
void removeIfRegular(const fs::path& p) {
  std::error_code ignored;
  if (isRegularFile(p)) fs::remove(p, ignored);
}

// What an atomic write cut short leaves (see core/atomic_file.h).
bool isLeftOverTemporary(const std::string& name) {
  return name.starts_with(".save-") && name.ends_with(".tmp");
}

}  // namespace

// What the folder holds under kept-dictation names.
struct KeptDictations::Scan {
  struct Files {
    std::optional<std::uintmax_t> wavBytes;
    bool record = false;
  };
  std::map<std::string, Files> ids;
  std::vector<fs::path> temporaries;
};

struct KeptDictations::Entry {
  KeptDictation record;
  std::uintmax_t wavBytes = 0;
};

std::optional<fs::path> keptDictationsFolder(const std::optional<fs::path>& localAppData) {
  if (!localAppData) return std::nullopt;
  return *localAppData / config::kIdentifier / kFolderName;
}

bool isKeptDictationId(std::string_view id) {
  return !id.empty() && id.size() <= kKeptDictationIdMaxLength &&
         std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; });
}

KeptDictations::KeptDictations(core::DiagnosticLog& log, std::optional<fs::path> folder,
                               WavCopy copyLastDictationWav, KeptDictationLimits limits, Clock now)
    : log_(log),
      folder_(std::move(folder)),
      copyLastDictationWav_(std::move(copyLastDictationWav)),
      limits_(limits),
      now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })) {}

void KeptDictations::addCommands(core::Dispatcher& dispatcher) {
  dispatcher.addAsync("kept_dictation_keep", [this](const core::Args& args) -> core::AsyncJob {
    return [this, account = args.text("account"), message = args.text("message"),
            settings = args.object("settings")]() {
      const std::optional<Bytes> wav = copyLastDictationWav_ ? copyLastDictationWav_() : std::nullopt;
      if (!wav || wav->empty()) return core::CommandResult::failure("no_recording");
      auto kept = keep(account, message, settings, *wav);
      if (auto* error = std::get_if<std::string>(&kept)) return core::CommandResult::failure(*error);
      const auto& d = std::get<KeptDictation>(kept);
      return core::CommandResult::success(
          Json{{"id", d.id}, {"date", d.date}, {"durationSec", d.durationSec}});
    };
  });
  dispatcher.addAsync("kept_dictations_list", [this](const core::Args& args) -> core::AsyncJob {
    return [this, account = args.text("account")]() {
      Json out = Json::array();
      for (const KeptDictation& d : list(account)) {
        Json item = toJson(d);
        item.erase("account");
        out.push_back(std::move(item));
      }
      return core::CommandResult::success(std::move(out));
    };
  });
  dispatcher.addAsync("kept_dictation_delete", [this](const core::Args& args) -> core::AsyncJob {
    return [this, account = args.text("account"), id = args.text("id")]() {
      return remove(account, id) ? core::CommandResult::success() : core::CommandResult::failure("not_found");
    };
  });
}

std::variant<KeptDictation, std::string> KeptDictations::keep(const std::string& account,
                                                              const std::string& message,
                                                              const Json& settings,
                                                              std::span<const std::uint8_t> wav) {
  if (account.empty()) return std::string("no_account");
  if (!folder_) return std::string("cannot resolve the local application-data folder");
  std::lock_guard lock(mutex_);
  std::error_code ec;
  fs::create_directories(folder_->parent_path(), ec);
  fs::create_directory(*folder_, ec);
  if (!isRealFolder(*folder_)) return "cannot create folder " + utf8(*folder_);
  // Created with the umask's permissions, or found opened wider by someone: the user's alone from now on.
  fs::permissions(*folder_, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return "cannot make " + utf8(*folder_) + " private: " + ec.message();

  KeptDictation d{newId(),         account,
                  isoDate(now_()), wavDurationSec(wav).value_or(0),
                  message,         settings.is_object() ? settings : Json::object()};
  const fs::path wavFile = *folder_ / (d.id + ".wav");
  const fs::path recordFile = *folder_ / (d.id + ".json");
  const std::string record = toJson(d).dump();
  if (const auto error =
          core::replaceFileAtomically(wavFile, {reinterpret_cast<const char*>(wav.data()), wav.size()}, 0600))
    return "cannot write " + utf8(wavFile) + ": " + error.message();
  if (const auto error = core::replaceFileAtomically(recordFile, record, 0600)) {
    removeIfRegular(wavFile);
    return "cannot write " + utf8(recordFile) + ": " + error.message();
  }
  log_.write("[dictation] kept dictation " + d.id + " (" + std::to_string(wav.size()) +
             " bytes): " + message);
  enforceLimits(d.id);
  return d;
}

std::vector<KeptDictation> KeptDictations::list(const std::string& account) {
  std::lock_guard lock(mutex_);
  std::vector<KeptDictation> out;
  for (Entry& e : entries(scan()))
    if (e.record.account == account) out.push_back(std::move(e.record));
  return out;
}

std::optional<KeptDictations::Bytes> KeptDictations::recording(const std::string& account,
                                                               std::string_view id) {
  std::lock_guard lock(mutex_);
  const std::optional<Entry> entry = find(account, id);
  if (!entry) return std::nullopt;
  const auto text = readSmallFile(*folder_ / (entry->record.id + ".wav"), entry->wavBytes);
  if (!text) return std::nullopt;
  return Bytes(text->begin(), text->end());
}

bool KeptDictations::remove(const std::string& account, std::string_view id) {
  std::lock_guard lock(mutex_);
  if (!find(account, id)) return false;
  const std::string name(id);
  // The record first: a delete cut short leaves a WAV without a record, which the next keep clears away.
  removeIfRegular(*folder_ / (name + ".json"));
  removeIfRegular(*folder_ / (name + ".wav"));
  log_.write("[dictation] kept dictation " + name + " deleted");
  return true;
}

KeptDictations::Totals KeptDictations::totals() {
  std::lock_guard lock(mutex_);
  Totals totals;
  for (const auto& [id, files] : scan().ids) {
    if (!files.wavBytes) continue;
    ++totals.count;
    totals.bytes += *files.wavBytes;
  }
  return totals;
}

std::uint64_t KeptDictations::clear() {
  std::lock_guard lock(mutex_);
  const Scan found = scan();
  std::uint64_t count = 0;
  for (const auto& [id, files] : found.ids) {
    if (files.wavBytes) ++count;
    removeIfRegular(*folder_ / (id + ".json"));
    removeIfRegular(*folder_ / (id + ".wav"));
  }
  for (const fs::path& temporary : found.temporaries) removeIfRegular(temporary);
  if (count) log_.write("[dictation] " + std::to_string(count) + " kept dictation(s) cleared");
  return count;
}

KeptDictations::Scan KeptDictations::scan() {
  Scan out;
  if (!folder_ || !isRealFolder(*folder_)) return out;
  std::error_code ec;
  for (fs::directory_iterator it(*folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    const std::string stem = utf8(name.stem());
    const fs::path extension = name.extension();
    std::uintmax_t size = 0;
    if (!isRegularFile(it->path(), &size)) continue;
    if (isLeftOverTemporary(utf8(name))) {
      out.temporaries.push_back(it->path());
    } else if (!isKeptDictationId(stem) || (extension != ".wav" && extension != ".json")) {
      continue;
    } else if (extension == ".wav") {
      out.ids[stem].wavBytes = size;
    } else {
      out.ids[stem].record = true;
    }
  }
  return out;
}

std::vector<KeptDictations::Entry> KeptDictations::entries(const Scan& scan) {
  std::vector<Entry> out;
  for (const auto& [id, files] : scan.ids) {
    if (!files.record) continue;
    const auto text = readSmallFile(*folder_ / (id + ".json"), kRecordSizeLimit);
    std::optional<KeptDictation> record = text ? fromJson(*text, id) : std::nullopt;
    if (!record) {
      reportOnce(id, "its record cannot be read");
    } else if (!files.wavBytes) {
      reportOnce(id, "its recording is missing");
    } else {
      out.push_back({std::move(*record), *files.wavBytes});
    }
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.record.date, a.record.id) < std::tie(b.record.date, b.record.id);
  });
  return out;
}

std::optional<KeptDictations::Entry> KeptDictations::find(const std::string& account, std::string_view id) {
  if (!isKeptDictationId(id)) return std::nullopt;
  for (Entry& e : entries(scan()))
    if (e.record.id == id && e.record.account == account) return std::move(e);
  return std::nullopt;
}

void KeptDictations::enforceLimits(const std::string& justKept) {
  const Scan found = scan();
  for (const auto& [id, files] : found.ids)
    if (files.wavBytes && !files.record) drop(id, "its record was never written");

  const std::vector<Entry> kept = entries(found);
  std::size_t count = kept.size();
  std::uint64_t bytes = 0;
  for (const Entry& e : kept) bytes += e.wavBytes;
  for (const Entry& e : kept) {
    const bool tooMany = count > limits_.maxEntries;
    if (!tooMany && bytes <= limits_.maxBytes) break;
    if (e.record.id == justKept) continue;  // the dictation just asked for stays, even alone above the size
    drop(e.record.id, tooMany ? "more than " + std::to_string(limits_.maxEntries) + " kept"
                              : "more than " + std::to_string(limits_.maxBytes) + " bytes kept");
    --count;
    bytes -= e.wavBytes;
  }
}

void KeptDictations::drop(const std::string& id, const std::string& why) {
  removeIfRegular(*folder_ / (id + ".json"));
  removeIfRegular(*folder_ / (id + ".wav"));
  log_.write("[dictation] kept dictation " + id + " dropped: " + why);
}

void KeptDictations::reportOnce(const std::string& id, const std::string& why) {
  if (reported_.insert(id).second) log_.write("[dictation] kept dictation " + id + " skipped: " + why);
}

}  // namespace vocadra::audio
