#include "desktop/store_files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "config/build_settings.h"
#include "core/atomic_file.h"

namespace vocadra::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxNameLength = 100;

std::error_code lastError() {
  const int e = errno;
  return e ? std::error_code(e, std::generic_category()) : std::make_error_code(std::errc::io_error);
}

// The page named this file; the text keeps to what it sent.
std::string invalidName(std::string_view name) {
  return "store: invalid file name: " + std::string(name);
}

// UTC down to the millisecond, in a form that sorts by time and is a valid file name everywhere.
std::string fileTimeStamp(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(at);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss time{ms - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02u-%02d%02d%02d-%03d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}

}  // namespace

std::optional<fs::path> storeFilesFolder(const std::optional<fs::path>& localAppData) {
  if (!localAppData) return std::nullopt;
  return *localAppData / config::kIdentifier;
}

std::optional<std::string> invalidStoreFileName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength || name.front() == '.') return invalidName(name);
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '.' || c == '_' || c == '-';
    if (!allowed) return invalidName(name);
  }
  return std::nullopt;
}

StoreFiles::StoreFiles(core::DiagnosticLog& log, std::optional<fs::path> folder)
    : log_(log), folder_(std::move(folder)) {}

template <typename Work>
core::CommandResult StoreFiles::withFile(const core::Args& args, Work work) {
  const std::string name = args.text("path");
  if (auto bad = invalidStoreFileName(name)) return core::CommandResult::failure(*bad);
  std::lock_guard lock(mutex_);
  Loaded file = open(name);
  if (auto* why = std::get_if<std::string>(&file)) return core::CommandResult::failure(*why);
  return work(*std::get<Json*>(file), name);
}

void StoreFiles::addCommands(core::Dispatcher& dispatcher) {
  dispatcher.addSync("shell:store.load", [this](const core::Args& a) {
    return withFile(a, [](Json&, const std::string&) { return core::CommandResult::success(nullptr); });
  });
  dispatcher.addSync("shell:store.get", [this](const core::Args& a) {
    const std::string key = a.text("key");
    return withFile(a, [&](Json& data, const std::string&) {
      auto it = data.find(key);
      const bool exists = it != data.end();
      return core::CommandResult::success(Json{{"exists", exists}, {"value", exists ? *it : Json(nullptr)}});
    });
  });
  dispatcher.addSync("shell:store.set", [this](const core::Args& a) {
    const std::string key = a.text("key");
    const Json& value = a.value("value");
    return withFile(a, [&](Json& data, const std::string&) {
      data[key] = value;  // an existing key keeps its place in the order
      return core::CommandResult::success(nullptr);
    });
  });
  dispatcher.addSync("shell:store.delete", [this](const core::Args& a) {
    const std::string key = a.text("key");
    return withFile(
        a, [&](Json& data, const std::string&) { return core::CommandResult::success(data.erase(key) > 0); });
  });
  dispatcher.addSync("shell:store.keys", [this](const core::Args& a) {
    return withFile(a, [](Json& data, const std::string&) {
      Json out = Json::array();
      for (const auto& [key, value] : data.items()) out.push_back(key);
      return core::CommandResult::success(std::move(out));
    });
  });
  dispatcher.addSync("shell:store.values", [this](const core::Args& a) {
    return withFile(a, [](Json& data, const std::string&) {
      Json out = Json::array();
      for (const auto& [key, value] : data.items()) out.push_back(value);
      return core::CommandResult::success(std::move(out));
    });
  });
  dispatcher.addSync("shell:store.entries", [this](const core::Args& a) {
    return withFile(a, [](Json& data, const std::string&) {
      Json out = Json::array();
      for (const auto& [key, value] : data.items()) out.push_back(Json::array({key, value}));
      return core::CommandResult::success(std::move(out));
    });
  });
  dispatcher.addSync("shell:store.length", [this](const core::Args& a) {
    return withFile(a,
                    [](Json& data, const std::string&) { return core::CommandResult::success(data.size()); });
  });
  // These files have no defaults to return to, so a reset is a clear.
  for (const char* command : {"shell:store.clear", "shell:store.reset"}) {
    dispatcher.addSync(command, [this](const core::Args& a) {
      return withFile(a, [](Json& data, const std::string&) {
        data = Json::object();
        return core::CommandResult::success(nullptr);
      });
    });
  }
  dispatcher.addSync("shell:store.reload", [this](const core::Args& a) {
    return withFile(a, [this](Json& data, const std::string& name) {
      std::variant<Json, std::string> read = readFromDisk(name);
      if (auto* why = std::get_if<std::string>(&read)) return core::CommandResult::failure(*why);
      data = std::move(std::get<Json>(read));
      return core::CommandResult::success(nullptr);
    });
  });
  dispatcher.addSync("shell:store.save", [this](const core::Args& a) {
    return withFile(a, [this](Json& data, const std::string& name) {
      if (auto why = writeToDisk(name, data)) {
        log_.write("[store] " + why->substr(7));
        return core::CommandResult::failure(*why);
      }
      return core::CommandResult::success(nullptr);
    });
  });
}

StoreFiles::Loaded StoreFiles::open(const std::string& name) {
  if (auto it = files_.find(name); it != files_.end()) return &it->second;
  std::variant<Json, std::string> read = readFromDisk(name);
  if (auto* why = std::get_if<std::string>(&read)) return *why;
  return &files_.emplace(name, std::move(std::get<Json>(read))).first->second;
}

std::variant<Json, std::string> StoreFiles::readFromDisk(const std::string& name) {
  if (!folder_) return "store: could not read " + name + ": the app-data folder is unknown";
  const fs::path path = *folder_ / name;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) {
    unreadable_.erase(name);
    return Json::object();
  }
  if (ec) return "store: could not read " + name + ": " + ec.message();
  if (status.type() != fs::file_type::regular)
    return "store: could not read " + name + ": not a regular file";

  std::ifstream in(path, std::ios::binary);
  if (!in) return "store: could not read " + name + ": " + lastError().message();
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return "store: could not read " + name + ": " + lastError().message();
  Json data = Json::parse(text, nullptr, false);
  if (data.is_discarded() || !data.is_object()) {
    // Left as it is: the data may still be recovered by hand, and the save that replaces it keeps it aside.
    log_.write("[store] " + name + " is not a JSON object; starting from an empty store");
    if (text.empty()) {
      unreadable_.erase(name);  // nothing in it worth a copy
    } else {
      unreadable_.insert(name);
    }
    return Json::object();
  }
  unreadable_.erase(name);
  return data;
}

// Keeps the file now under `name` as "<name>.corrupt-<time>" and drops the oldest such copies beyond the
// few kept. A link where the file system allows one, so nothing is copied and the new file then simply
// takes the name. Why it failed, or nothing (a file gone meanwhile has nothing to keep).
std::optional<std::string> StoreFiles::keepUnreadableAside(const std::string& name) {
  const fs::path path = *folder_ / name;
  const std::string prefix = name + ".corrupt-";
  std::string aside = prefix + fileTimeStamp(std::chrono::system_clock::now());
  std::error_code ec;
  for (int n = 2; fs::exists(*folder_ / aside, ec); ++n)  // two saves within one millisecond
    aside = prefix + fileTimeStamp(std::chrono::system_clock::now()) + "-" + std::to_string(n);
  fs::create_hard_link(path, *folder_ / aside, ec);
  if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
  if (ec) {
    ec.clear();
    fs::copy_file(path, *folder_ / aside, ec);
    if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
    if (ec) return "could not keep the unreadable file aside: " + ec.message();
  }
  // It holds the same private records as the store file it was.
  fs::permissions(*folder_ / aside, fs::perms::owner_read | fs::perms::owner_write, ec);
  log_.write("[store] " + name + " could not be read; it is kept as " + aside + " before being replaced");

  std::vector<std::string> copies;
  for (const auto& entry : fs::directory_iterator(*folder_, ec)) {
    std::string entryName = entry.path().filename().string();
    const std::string_view stamp =
        std::string_view(entryName).substr(std::min(prefix.size(), entryName.size()));
    const bool ours =
        entryName.starts_with(prefix) && !stamp.empty() &&
        std::all_of(stamp.begin(), stamp.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
    if (ours) copies.push_back(std::move(entryName));
  }
  std::sort(copies.begin(), copies.end());  // oldest first: the names carry the time
  for (std::size_t i = 0; i + kKeptUnreadableCopies < copies.size(); ++i)
    fs::remove(*folder_ / copies[i], ec);
  return std::nullopt;
}

std::optional<std::string> StoreFiles::writeToDisk(const std::string& name, const Json& data) {
  const auto failed = [&](const std::string& reason) {
    return "store: could not save " + name + ": " + reason;
  };
  if (!folder_) return failed("the app-data folder is unknown");
  std::error_code ec;
  fs::create_directories(*folder_, ec);
  if (ec) return failed(ec.message());

  if (unreadable_.contains(name)) {
    // The records it held would be gone for good with the new file.
    if (auto why = keepUnreadableAside(name)) return failed(*why);
    unreadable_.erase(name);
  }
  const std::string text = data.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  // Owner-only: the files hold the user's notes and meeting content.
  if (const std::error_code error = core::replaceFileAtomically(*folder_ / name, text, 0600))
    return failed(error.message());
  return std::nullopt;
}

}  // namespace vocadra::desktop
