#include "store_files.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "build_settings.h"

namespace vocadra::core {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxNameLength = 100;

std::error_code lastError() {
  const int e = errno;
  return e ? std::error_code(e, std::generic_category()) : std::make_error_code(std::errc::io_error);
}

#ifdef _WIN32
int openNew(const fs::path& p) {
  return _wopen(p.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
long writeSome(int fd, const char* data, std::size_t size) {
  return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
int syncToDisk(int fd) {
  return _commit(fd);
}
int closeFile(int fd) {
  return _close(fd);
}
void syncFolder(const fs::path&) {}  // NTFS orders the rename after the data written before it
#else
int openNew(const fs::path& p) {
  return ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
}
long writeSome(int fd, const char* data, std::size_t size) {
  return ::write(fd, data, size);
}
int syncToDisk(int fd) {
  return ::fsync(fd);
}
int closeFile(int fd) {
  return ::close(fd);
}
// The rename itself is only durable once the folder's entry list is on disk. Best effort: a folder that
// cannot be opened for this still holds a complete file under one name or the other.
void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}
#endif

// The page named this file; the text keeps to what it sent.
std::string invalidName(std::string_view name) {
  return "store: invalid file name: " + std::string(name);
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

StoreFiles::StoreFiles(DiagnosticLog& log, std::optional<fs::path> folder)
    : log_(log), folder_(std::move(folder)) {}

template <typename Work>
CommandResult StoreFiles::withFile(const Args& args, Work work) {
  const std::string name = args.text("path");
  if (auto bad = invalidStoreFileName(name)) return CommandResult::failure(*bad);
  std::lock_guard lock(mutex_);
  Loaded file = open(name);
  if (auto* why = std::get_if<std::string>(&file)) return CommandResult::failure(*why);
  return work(*std::get<Json*>(file), name);
}

void StoreFiles::addCommands(Dispatcher& dispatcher) {
  dispatcher.addSync("shell:store.load", [this](const Args& a) {
    return withFile(a, [](Json&, const std::string&) { return CommandResult::success(nullptr); });
  });
  dispatcher.addSync("shell:store.get", [this](const Args& a) {
    const std::string key = a.text("key");
    return withFile(a, [&](Json& data, const std::string&) {
      auto it = data.find(key);
      const bool exists = it != data.end();
      return CommandResult::success(Json{{"exists", exists}, {"value", exists ? *it : Json(nullptr)}});
    });
  });
  dispatcher.addSync("shell:store.set", [this](const Args& a) {
    const std::string key = a.text("key");
    const Json& value = a.value("value");
    return withFile(a, [&](Json& data, const std::string&) {
      data[key] = value;  // an existing key keeps its place in the order
      return CommandResult::success(nullptr);
    });
  });
  dispatcher.addSync("shell:store.delete", [this](const Args& a) {
    const std::string key = a.text("key");
    return withFile(
        a, [&](Json& data, const std::string&) { return CommandResult::success(data.erase(key) > 0); });
  });
  dispatcher.addSync("shell:store.keys", [this](const Args& a) {
    return withFile(a, [](Json& data, const std::string&) {
      Json out = Json::array();
      for (const auto& [key, value] : data.items()) out.push_back(key);
      return CommandResult::success(std::move(out));
    });
  });
  dispatcher.addSync("shell:store.values", [this](const Args& a) {
    return withFile(a, [](Json& data, const std::string&) {
      Json out = Json::array();
      for (const auto& [key, value] : data.items()) out.push_back(value);
      return CommandResult::success(std::move(out));
    });
  });
  dispatcher.addSync("shell:store.entries", [this](const Args& a) {
    return withFile(a, [](Json& data, const std::string&) {
      Json out = Json::array();
      for (const auto& [key, value] : data.items()) out.push_back(Json::array({key, value}));
      return CommandResult::success(std::move(out));
    });
  });
  dispatcher.addSync("shell:store.length", [this](const Args& a) {
    return withFile(a, [](Json& data, const std::string&) { return CommandResult::success(data.size()); });
  });
  // These files have no defaults to return to, so a reset is a clear.
  for (const char* command : {"shell:store.clear", "shell:store.reset"}) {
    dispatcher.addSync(command, [this](const Args& a) {
      return withFile(a, [](Json& data, const std::string&) {
        data = Json::object();
        return CommandResult::success(nullptr);
      });
    });
  }
  dispatcher.addSync("shell:store.reload", [this](const Args& a) {
    return withFile(a, [this](Json& data, const std::string& name) {
      std::variant<Json, std::string> read = readFromDisk(name);
      if (auto* why = std::get_if<std::string>(&read)) return CommandResult::failure(*why);
      data = std::move(std::get<Json>(read));
      return CommandResult::success(nullptr);
    });
  });
  dispatcher.addSync("shell:store.save", [this](const Args& a) {
    return withFile(a, [this](Json& data, const std::string& name) {
      if (auto why = writeToDisk(name, data)) {
        log_.write("[store] " + why->substr(7));
        return CommandResult::failure(*why);
      }
      return CommandResult::success(nullptr);
    });
  });
}

StoreFiles::Loaded StoreFiles::open(const std::string& name) {
  if (auto it = files_.find(name); it != files_.end()) return &it->second;
  std::variant<Json, std::string> read = readFromDisk(name);
  if (auto* why = std::get_if<std::string>(&read)) return *why;
  return &files_.emplace(name, std::move(std::get<Json>(read))).first->second;
}

std::variant<Json, std::string> StoreFiles::readFromDisk(const std::string& name) const {
  if (!folder_) return "store: could not read " + name + ": the app-data folder is unknown";
  const fs::path path = *folder_ / name;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return Json::object();
  if (ec) return "store: could not read " + name + ": " + ec.message();
  if (status.type() != fs::file_type::regular)
    return "store: could not read " + name + ": not a regular file";

  std::ifstream in(path, std::ios::binary);
  if (!in) return "store: could not read " + name + ": " + lastError().message();
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return "store: could not read " + name + ": " + lastError().message();
  Json data = Json::parse(text, nullptr, false);
  if (data.is_discarded() || !data.is_object()) {
    // Left as it is: the data may still be recovered by hand, and only a save by the page replaces it.
    log_.write("[store] " + name + " is not a JSON object; starting from an empty store");
    return Json::object();
  }
  return data;
}

std::optional<std::string> StoreFiles::writeToDisk(const std::string& name, const Json& data) const {
  const auto failed = [&](const std::string& reason) {
    return "store: could not save " + name + ": " + reason;
  };
  if (!folder_) return failed("the app-data folder is unknown");
  std::error_code ec;
  fs::create_directories(*folder_, ec);
  if (ec) return failed(ec.message());

  const std::string text = data.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  // The temporary name starts with "." and so can never be a store file's own name.
  std::random_device random;
  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
    temporary = *folder_ / ("." + name + suffix);
    fd = openNew(temporary);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return failed(lastError().message());

  bool ok = true;
  for (std::size_t done = 0; ok && done < text.size();) {
    const long n = writeSome(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      ok = false;
      ec = lastError();
    }
  }
  if (ok && syncToDisk(fd) != 0) {
    ok = false;
    ec = lastError();
  }
  if (closeFile(fd) != 0 && ok) {
    ok = false;
    ec = lastError();
  }
  if (ok) fs::rename(temporary, *folder_ / name, ec);
  if (!ok || ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return failed(ec.message());
  }
  syncFolder(*folder_);
  return std::nullopt;
}

}  // namespace vocadra::core
