#include "update/updater.h"

#include <algorithm>

#include <sodium.h>

#include <chrono>
#include <utility>
#include <vector>

namespace vocadra::update {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kManifestLimit = 1 << 20;
// The verified program is held in memory until installed; a bound keeps a wrong URL (a disc image, an
// endless stream) from taking all of it.
constexpr std::size_t kDownloadLimit = std::size_t{512} << 20;
constexpr std::size_t kSignatureTextLimit = 64 << 10;

bool isSuccess(int status) {
  return status >= 200 && status <= 299;
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The causes of a failed exchange without the client's summary, which repeats the whole URL: a download
// URL may carry a signed query that has no place in a log or on screen.
std::string networkCause(const net::HttpResult& result) {
  if (!result.error) return "no response";
  std::string out;
  for (const std::string& cause : result.error->causes) out += (out.empty() ? "" : ": ") + cause;
  return out.empty() ? "no response" : out;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// RFC 3339 date-time: 2024-05-01T12:00:00Z, with optional fraction and a numeric offset instead of Z.
bool isRfc3339(std::string_view t) {
  if (t.size() < 20) return false;
  const auto digitsAt = [&](std::size_t at, std::size_t n) { return allDigits(t.substr(at, n)); };
  if (!digitsAt(0, 4) || t[4] != '-' || !digitsAt(5, 2) || t[7] != '-' || !digitsAt(8, 2) ||
      (t[10] != 'T' && t[10] != 't') || !digitsAt(11, 2) || t[13] != ':' || !digitsAt(14, 2) ||
      t[16] != ':' || !digitsAt(17, 2))
    return false;
  const int month = number(t.substr(5, 2)), day = number(t.substr(8, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31 || number(t.substr(11, 2)) > 23 ||
      number(t.substr(14, 2)) > 59 || number(t.substr(17, 2)) > 60)
    return false;
  std::string_view rest = t.substr(19);
  if (rest.starts_with('.')) {
    std::size_t n = 1;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 1) return false;
    rest.remove_prefix(n);
  }
  if (rest == "Z" || rest == "z") return true;
  return rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && allDigits(rest.substr(1, 2)) &&
         rest[3] == ':' && allDigits(rest.substr(4, 2)) && number(rest.substr(1, 2)) <= 23 &&
         number(rest.substr(4, 2)) <= 59;
}

std::optional<std::string> decodeSignature(std::string_view base64) {
  std::vector<unsigned char> out(base64.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), base64.data(), base64.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != base64.data() + base64.size())
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

struct Manifest {
  AppVersion version;
  std::string versionText;
  std::string notes;
  Json pubDate;
  std::string url;
  std::string signatureText;
};

std::variant<Manifest, std::string> readManifest(std::string_view body) {
  const auto invalid = [](const std::string& why) { return "updater: invalid update manifest: " + why; };
  const Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded()) return invalid("not JSON");
  if (!json.is_object()) return invalid("not a JSON object");
  const auto text = [&](const char* key) -> const std::string* {
    auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const auto absentOrNull = [&](const char* key) {
    auto it = json.find(key);
    return it == json.end() || it->is_null();
  };

  Manifest m;
  const std::string* version = text("version");
  if (!version) return invalid("`version` missing or not text");
  AppVersionOrError parsed = parseAppVersion(*version);
  if (auto* why = std::get_if<std::string>(&parsed)) return invalid(*why);
  m.version = std::get<AppVersion>(parsed);
  m.versionText = *version;

  if (const std::string* notes = text("notes")) {
    m.notes = *notes;
  } else if (!absentOrNull("notes")) {
    return invalid("`notes` is not text");
  }

  if (const std::string* date = text("pub_date")) {
    if (!isRfc3339(*date)) return invalid("`pub_date` is not an RFC 3339 date-time");
    m.pubDate = *date;
  } else if (!absentOrNull("pub_date")) {
    return invalid("`pub_date` is not text");
  }

  const std::string* url = text("url");
  if (!url) return invalid("`url` missing or not text");
  if (!(url->starts_with("https://") || url->starts_with("http://")) ||
      url->find_first_of(" \r\n") != std::string::npos)
    return invalid("`url` is not an http(s) address");
  m.url = *url;

  const std::string* signature = text("signature");
  if (!signature) return invalid("`signature` missing or not text");
  std::optional<std::string> signatureText = decodeSignature(*signature);
  if (!signatureText) return invalid("`signature` is not Base64");
  if (signatureText->size() > kSignatureTextLimit) return invalid("`signature` is too long");
  m.signatureText = std::move(*signatureText);
  return m;
}

// The version a verified signature was made for: its trusted comment carries "version:<v>" among its words.
// Nothing when it names the offered one, else why the download is refused.
std::optional<std::string> signedVersionProblem(std::string_view signatureText, std::string_view offered) {
  const MinisignSignatureOrError signature = parseMinisignSignature(signatureText);
  if (const auto* error = std::get_if<std::string>(&signature)) return *error;
  const std::string& comment = std::get<MinisignSignature>(signature).trustedComment;
  std::optional<std::string_view> named;
  for (std::size_t at = 0; at < comment.size();) {
    const std::size_t end = std::min(comment.find(' ', at), comment.size());
    const std::string_view word = std::string_view(comment).substr(at, end - at);
    if (word.starts_with("version:")) named = word.substr(8);
    at = end + 1;
  }
  if (!named) return std::string("the signature names no version");
  const AppVersionOrError signedVersion = parseAppVersion(*named);
  const AppVersionOrError offeredVersion = parseAppVersion(offered);
  if (!std::holds_alternative<AppVersion>(signedVersion) ||
      !std::holds_alternative<AppVersion>(offeredVersion) ||
      std::get<AppVersion>(signedVersion) != std::get<AppVersion>(offeredVersion))
    return "the signature is for version " + std::string(*named) + ", not the offered one";
  return std::nullopt;
}

}  // namespace

bool packageManaged(const std::filesystem::path& executable) {
  const std::filesystem::path normal = executable.lexically_normal();
  auto part = normal.begin();
  if (part == normal.end() || *part != "/" || ++part == normal.end() || *part != "usr") return false;
  return ++part != normal.end() && *part != "local";
}

bool Updater::mayFetchFrom(std::string_view url) const {
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  const std::string_view origin = url.substr(0, url.find_first_of("/?#", std::string_view("http://").size()));
  return std::find(plainHttpOrigins_.begin(), plainHttpOrigins_.end(), origin) != plainHttpOrigins_.end();
}

Updater::Updater(core::EventSink& events, core::DiagnosticLog& log, std::string currentVersion,
                 std::string endpointUrl, std::string_view publicKeyBase64, net::HttpClientFactory makeClient,
                 Installer install, std::vector<std::string> plainHttpOrigins, bool packageManaged)
    : events_(events),
      log_(log),
      currentText_(std::move(currentVersion)),
      endpoint_(std::move(endpointUrl)),
      key_(std::string()),
      makeClient_(std::move(makeClient)),
      install_(std::move(install)),
      plainHttpOrigins_(std::move(plainHttpOrigins)),
      packageManaged_(packageManaged) {
  AppVersionOrError current = parseAppVersion(currentText_);
  if (auto* version = std::get_if<AppVersion>(&current)) current_ = *version;
  if (publicKeyBase64.empty()) {
    key_ = std::string("this build has no update key, so updates are off");
  } else {
    MinisignKeyOrError parsed = parseMinisignPublicKeyBase64(publicKeyBase64);
    if (auto* key = std::get_if<MinisignPublicKey>(&parsed)) {
      key_ = *key;
    } else {
      key_ = "the build's update key is unusable: " + std::get<std::string>(parsed);
      log_.write("[updater] " + std::get<std::string>(key_));
    }
  }
}

void Updater::addCommands(core::Dispatcher& dispatcher) {
  dispatcher.addAsync("shell:updater.check",
                      [this](const core::Args&) -> core::AsyncJob { return [this] { return check(); }; });
  dispatcher.addAsync("shell:updater.download",
                      [this](const core::Args&) -> core::AsyncJob { return [this] { return download(); }; });
  dispatcher.addAsync("shell:updater.install",
                      [this](const core::Args&) -> core::AsyncJob { return [this] { return install(); }; });
  dispatcher.addAsync("shell:updater.download_and_install", [this](const core::Args&) -> core::AsyncJob {
    return [this] { return downloadAndInstall(); };
  });
}

std::optional<std::string> Updater::refusal() const {
  if (packageManaged_)
    return std::string("updater: this copy was installed by the package manager, which brings its updates");
  if (const auto* why = std::get_if<std::string>(&key_)) return "updater: " + *why;
  if (!current_) return "updater: the running version \"" + currentText_ + "\" is not a version";
  return std::nullopt;
}

core::CommandResult Updater::check() {
  if (auto problem = refusal()) return core::CommandResult::failure(*problem);

  net::HttpClientOptions options;
  options.connectTimeout = 15s;
  options.requestTimeout = 60s;
  net::HttpClientOrError made = makeClient_(options);
  if (auto* why = std::get_if<std::string>(&made)) return core::CommandResult::failure("updater: " + *why);
  net::HttpClient& client = *std::get<std::unique_ptr<net::HttpClient>>(made);

  net::HttpRequest request;
  request.method = "GET";
  request.url = endpoint_;
  request.headers = {{"Accept", "application/json"}};
  int status = 0;
  std::string body;
  bool tooLong = false;
  net::HttpResponseHandler handler;
  handler.onStatus = [&](int s) {
    status = s;
    return true;
  };
  handler.onBody = [&](std::string_view piece) {
    if (body.size() + piece.size() > kManifestLimit) {
      tooLong = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  const net::HttpResult result = client.send(request, handler);

  if (status == 0) {
    const std::string error = "updater: could not reach the update server: " + networkCause(result);
    log_.write("[updater] check failed: " + error.substr(9));
    return core::CommandResult::failure(error);
  }
  if (status == 204) {
    {
      std::lock_guard lock(mutex_);
      found_.reset();
      staged_.reset();
    }
    log_.write("[updater] check: no update offered (HTTP 204), running " + currentText_);
    return core::CommandResult::success(nullptr);
  }
  if (!isSuccess(status)) {
    log_.write("[updater] check failed: HTTP " + std::to_string(status));
    return core::CommandResult::failure("updater: the update server answered HTTP " + std::to_string(status));
  }
  if (tooLong) return core::CommandResult::failure("updater: invalid update manifest: larger than 1 MiB");
  if (result.error)
    return core::CommandResult::failure("updater: the update manifest was cut off: " + networkCause(result));

  std::variant<Manifest, std::string> read = readManifest(body);
  if (auto* why = std::get_if<std::string>(&read)) {
    log_.write("[updater] check failed: " + why->substr(9));
    return core::CommandResult::failure(*why);
  }
  Manifest& manifest = std::get<Manifest>(read);
  if (!mayFetchFrom(manifest.url)) {
    log_.write("[updater] check: refused an update at " + manifest.url + ": not https and not the service's");
    return core::CommandResult::failure(
        "updater: the update is offered from an address that is neither https nor the service's own");
  }

  if (manifest.version <= *current_) {
    {
      std::lock_guard lock(mutex_);
      found_.reset();
      staged_.reset();
    }
    log_.write("[updater] check: offered version " + manifest.versionText + " is not newer than " +
               currentText_);
    return core::CommandResult::success(nullptr);
  }

  {
    std::lock_guard lock(mutex_);
    const bool same = found_ && found_->version == manifest.versionText && found_->url == manifest.url &&
                      found_->signatureText == manifest.signatureText;
    if (!same) staged_.reset();  // bytes of another release must never be installed under this one
    found_ = Update{manifest.versionText, manifest.url, manifest.signatureText};
  }
  log_.write("[updater] check: update " + manifest.versionText + " available, running " + currentText_);
  return core::CommandResult::success(Json{{"version", manifest.versionText},
                                           {"currentVersion", currentText_},
                                           {"notes", manifest.notes},
                                           {"pubDate", manifest.pubDate},
                                           {"url", manifest.url}});
}

core::CommandResult Updater::download() {
  if (auto problem = refusal()) return core::CommandResult::failure(*problem);
  Update update;
  {
    std::lock_guard lock(mutex_);
    if (!found_) return core::CommandResult::failure("updater: no update to download; check first");
    if (downloading_) return core::CommandResult::failure("updater: a download is already running");
    downloading_ = true;
    update = *found_;
  }
  struct Release {
    Updater* self;
    ~Release() {
      std::lock_guard lock(self->mutex_);
      self->downloading_ = false;
    }
  } release{this};

  net::HttpClientOptions options;
  options.connectTimeout = 15s;
  options.requestTimeout = 30min;  // a stalled transfer must end some time
  net::HttpClientOrError made = makeClient_(options);
  if (auto* why = std::get_if<std::string>(&made)) return core::CommandResult::failure("updater: " + *why);
  net::HttpClient& client = *std::get<std::unique_ptr<net::HttpClient>>(made);

  net::HttpRequest request;
  request.method = "GET";
  request.url = update.url;
  int status = 0;
  std::uint64_t contentLength = 0;
  std::string bytes;
  bool tooLarge = false;
  net::HttpResponseHandler handler;
  handler.onHeader = [&](std::string_view name, std::string_view value) {
    if (sameNameIgnoringCase(name, "Content-Length") && allDigits(value) && value.size() <= 15)
      contentLength = std::stoull(std::string(value));
  };
  handler.onStatus = [&](int s) {
    status = s;
    if (!isSuccess(s)) return false;
    if (contentLength > kDownloadLimit) {
      tooLarge = true;
      return false;
    }
    events_.emit("updater:progress", Json{{"event", "Started"}, {"contentLength", contentLength}});
    return true;
  };
  handler.onBody = [&](std::string_view piece) {
    if (bytes.size() + piece.size() > kDownloadLimit) {
      tooLarge = true;
      return false;
    }
    bytes.append(piece);
    events_.emit("updater:progress", Json{{"event", "Progress"}, {"chunkLength", piece.size()}});
    return true;
  };
  const net::HttpResult result = client.send(request, handler);

  const auto refuse = [&](const std::string& why) {
    log_.write("[updater] download of " + update.version + " failed: " + why);
    return core::CommandResult::failure("updater: " + why);
  };
  if (status == 0) return refuse("could not download the update: " + networkCause(result));
  if (!isSuccess(status)) return refuse("the update download answered HTTP " + std::to_string(status));
  if (tooLarge) return refuse("the update is larger than 512 MiB");
  if (result.error) return refuse("the update download was cut off: " + networkCause(result));
  events_.emit("updater:progress", Json{{"event", "Finished"}});

  const auto& key = std::get<MinisignPublicKey>(key_);
  std::optional<std::string> why = verifyMinisign(key, update.signatureText, bytes);
  if (!why) why = signedVersionProblem(update.signatureText, update.version);
  if (why) {
    log_.write("[updater] refused update " + update.version + ": " + *why);
    return core::CommandResult::failure("updater: refused update " + update.version + ": " + *why);
  }

  const std::size_t size = bytes.size();
  {
    std::lock_guard lock(mutex_);
    // A check during the download may have replaced the update; these bytes then belong to no offer.
    if (!found_ || found_->version != update.version || found_->signatureText != update.signatureText)
      return core::CommandResult::failure(
          "updater: the offered update changed during the download; check again");
    staged_ = Staged{update.version, std::move(bytes)};
  }
  log_.write("[updater] downloaded update " + update.version + " (" + std::to_string(size) +
             " bytes), signature verified with key " + minisignKeyIdHex(key.keyId));
  return core::CommandResult::success(nullptr);
}

core::CommandResult Updater::install() {
  if (auto problem = refusal()) return core::CommandResult::failure(*problem);
  std::optional<Staged> staged;
  {
    std::lock_guard lock(mutex_);
    staged.swap(staged_);
  }
  if (!staged) return core::CommandResult::failure("updater: nothing to install; download the update first");

  std::optional<std::string> failed =
      install_ ? install_(staged->bytes) : std::optional<std::string>("no installer in this build");
  if (failed) {
    log_.write("[updater] install of " + staged->version + " failed: " + *failed);
    const std::string version = staged->version;
    {
      std::lock_guard lock(mutex_);
      if (!staged_ && found_ && found_->version == version) staged_ = std::move(staged);  // may be retried
    }
    return core::CommandResult::failure("updater: could not install update " + version + ": " + *failed);
  }
  {
    std::lock_guard lock(mutex_);
    if (found_ && found_->version == staged->version) found_.reset();
  }
  log_.write("[updater] installed update " + staged->version + " over " + currentText_);
  return core::CommandResult::success(nullptr);
}

core::CommandResult Updater::downloadAndInstall() {
  core::CommandResult downloaded = download();
  if (!downloaded.ok) return downloaded;
  return install();
}

}  // namespace vocadra::update
