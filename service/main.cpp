// vocadra-service: the reference recognition service. See service/README.md.
#include <httplib.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

#include "app.h"
#include "http/connection_guard.h"
#include "http/http_util.h"
#include "log.h"
#include "meetings/meeting_worker.h"
#include "routes.h"

using namespace vocadra::service;

namespace {

thread_local std::chrono::steady_clock::time_point requestStart;

std::unique_ptr<SpeechEngine> chooseEngine(App& app) {
  const std::string wanted = app.options.engine.empty()
                                 ? (pocketsphinxAvailable() ? "pocketsphinx" : "scripted")
                                 : app.options.engine;
  if (wanted == "pocketsphinx") return makePocketsphinxEngine();
  auto scripted = std::make_unique<ScriptedEngine>();
  app.scripted = scripted.get();
  return scripted;
}

ConnectionLimits connectionLimits(const Options& options) {
  ConnectionLimits limits;
  limits.headTimeout = std::chrono::seconds(options.headTimeoutSeconds);
  limits.maxPerAddress = static_cast<int>(options.maxConnectionsPerAddress);
  limits.maxConnections = static_cast<int>(options.maxConnections);
  limits.workers = static_cast<int>(options.workers);
  // One address may keep a quarter of the workers busy, and requests reading a large body may keep half
  // of them: the rest stays free for everyone else, however many addresses the slow ones come from.
  limits.maxBusyPerAddress = std::max(1, limits.workers / 4);
  limits.maxStreamingBodies = std::max(1, limits.workers / 2);
  limits.defaultBodyBytes = kDefaultBodyBytes;
  limits.trustedProxies.insert(options.trustedProxies.begin(), options.trustedProxies.end());
  return limits;
}

// Binds the listening socket. httplib's own socket options add SO_REUSEPORT, with which a second
// service on the same address would start too and the kernel would hand each some of the connections;
// SO_REUSEADDR alone only lets a restarted service bind past connections still in TIME_WAIT. httplib
// listens with a backlog of 5, so that a burst of connections has its SYNs dropped (and retried a second
// later); listening again sets the system's largest. The real port, or 0 and an error text.
int bindListener(httplib::Server& server, const Options& options, std::string& error) {
  auto listener = std::make_shared<socket_t>(INVALID_SOCKET);
  server.set_socket_options([listener](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    *listener = sock;
  });
  errno = 0;
  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.host);
  } else if (!server.bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port > 0) {
    ::listen(*listener, SOMAXCONN);
    return port;
  }
  const int why = errno;  // bind's or listen's, which httplib leaves as it was
  error = "cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " +
          (why == 0 ? std::string("no such address") : std::strerror(why)) +
          (why == EADDRINUSE ? " (is another vocadra-service running there?)" : "");
  return 0;
}

// Sets the body limit of the request's endpoint; false (with 413 too_large answered and the connection
// to be closed) when the declared length is already over it.
bool admitBody(const httplib::Request& req, httplib::Response& res) {
  const std::size_t limit = bodyLimitFor(req.method, req.path);
  limitRequestBody(limit);
  if (!req.has_header("Content-Length")) return true;  // chunked or none: cut off while reading
  const std::string declared = req.get_header_value("Content-Length");
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
  if (ec == std::errc() && end == declared.data() + declared.size() && length <= limit) return true;
  closeAfterResponse();
  sendError(res, 413, "too_large",
            "The request body is too large (at most " + std::to_string(limit) + " bytes)",
            Json{{"maxBytes", limit}});
  return false;
}

void configure(App& app, httplib::Server& server) {
  // The largest endpoint limit; each request gets its own, smaller one in admitBody.
  server.set_payload_max_length(kDictationBodyBytes);
  server.set_tcp_nodelay(true);
  // A client that waits for "100 Continue" learns of a body over the limit before sending it.
  server.set_expect_100_continue_handler([](const httplib::Request& req, httplib::Response& res) {
    requestStart = std::chrono::steady_clock::now();
    return admitBody(req, res) ? 100 : 413;
  });
  server.set_pre_routing_handler([&app](const httplib::Request& req, httplib::Response& res) {
    requestStart = std::chrono::steady_clock::now();
    if (!admitBody(req, res)) return httplib::Server::HandlerResponse::Handled;
    if (const auto delay = app.faults.delayMs.load(); delay > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // One line per request: method, path (never the query, which may carry secrets), status, time. The
  // path is logged as decoded, so logLine escapes what could forge a line; a long one is cut.
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - requestStart)
            .count();
    const std::string path = req.path.size() > 300 ? req.path.substr(0, 300) + "…" : req.path;
    logLine(req.method.substr(0, 16) + " " + path + " " + std::to_string(res.status) + " " +
            std::to_string(ms) + "ms");
  });
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (requestBodyCutOff()) {
          // httplib reports a body cut off at its limit as unreadable (400).
          sendError(res, 413, "too_large", "The request body is too large");
          return httplib::Server::HandlerResponse::Handled;
        }
        if (requestBodyTimedOut()) {
          sendError(res, 408, "request_timeout", "The request body did not arrive in time");
          return httplib::Server::HandlerResponse::Handled;
        }
        if (res.status == 404)
          sendError(res, 404, "not_found", "No such endpoint");
        else if (res.status == 413)
          sendError(res, 413, "too_large", "The request body is too large");
        else if (res.status == 400)
          sendError(res, 400, "invalid_input", "The request could not be read");
        else
          sendError(res, res.status, "http_" + std::to_string(res.status), "Request failed");
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown";
        try {
          std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        logLine("[error] " + req.method + " " + req.path + ": " + what);
        sendError(res, 500, "internal_error", "The service failed on this request");
      });
}

// The data folder and the audio folder in it, created when missing, and made owner-only (0700) with the
// files already in them that hold secrets (0600), whatever an older version or the umask left. An error
// text when that cannot be done.
std::string ownerOnly(const std::filesystem::path& dataDir, const std::filesystem::path& audioDir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A folder shared the way /tmp is (sticky bit) is nobody's to lock: the service wants one of its own.
  if (const auto st = fs::status(dataDir, ec);
      fs::exists(st) && (st.permissions() & fs::perms::sticky_bit) != fs::perms::none)
    return dataDir.string() + " is a shared folder; give --data a folder of the service's own";
  fs::create_directories(audioDir, ec);
  if (ec) return "cannot create " + audioDir.string() + ": " + ec.message();
  for (const fs::path& dir : {dataDir, audioDir}) {
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return "cannot restrict " + dir.string() + ": " + ec.message();
  }
  for (const char* name :
       {"vocadra.db", "vocadra.db-wal", "vocadra.db-shm", "vocadra.db-journal", "service.log"}) {
    const fs::path file = dataDir / name;
    if (fs::exists(file, ec))
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  }
  for (const auto& entry : fs::recursive_directory_iterator(audioDir, ec)) {
    const auto mode =
        entry.is_directory() ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(entry.path(), mode, fs::perm_options::replace, ec);
  }
  return "";
}

// http://host:port of the listen address, with an IPv6 address in brackets.
std::string listenOrigin(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos && host.front() != '[';
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto options = parseOptions(argc, argv, error);
  if (!options) {
    std::cerr << error << (error == usageText() ? "" : std::string("\n") + usageText());
    return error == usageText() ? 0 : 2;
  }
  if (sodium_init() < 0) {
    std::cerr << "libsodium could not be initialised\n";
    return 1;
  }
  // SIGINT and SIGTERM are taken by one thread with sigwait; every thread made later inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Everything the service writes (database and its -wal/-shm/-journal files, log, audio) is its user's
  // alone: the log holds live one-time codes, the database e-mails and password hashes.
  umask(077);

  // The address first: a service that cannot have it leaves the data folder (maybe another service's)
  // untouched.
  GuardedServer server(connectionLimits(*options));
  std::string bindError;
  const int port = bindListener(server, *options, bindError);
  if (port == 0) {
    logLine(bindError);
    return 1;
  }

  App app;
  app.options = *options;
  app.authThrottle.setLimits({options->authFailuresPerAddress, options->authFailuresPerAccount,
                              std::chrono::seconds(options->authFailureWindowSeconds)});
  app.faults.delayMs = options->delayMs;
  app.faults.failChunks = options->failChunks;
  app.faults.failChunksStatus = options->failChunksStatus;
  app.faults.dropAfterBytes = options->dropAfterBytes;
  app.faults.ssePieceBytes = options->ssePieceBytes;
  app.chatLimit.perMinute = options->chatPerMinute;
  app.audioDir = options->dataDir / "audio";
  if (const std::string why = ownerOnly(options->dataDir, app.audioDir); !why.empty()) {
    std::cerr << why << "\n";
    return 1;
  }
  openLog(options->dataDir / "service.log");
  try {
    app.db.open(options->dataDir / "vocadra.db");
    app.engine = chooseEngine(app);
  } catch (const std::exception& e) {
    logLine(std::string("cannot start: ") + e.what());
    return 1;
  }

  configure(app, server);
  addAuthRoutes(app, server);
  addDictationRoutes(app, server);
  addMeetingRoutes(app, server);
  addProfileRoutes(app, server);
  addIntegrationRoutes(app, server);
  addReleaseRoutes(app, server);
  addWebPages(app, server);
  addTestRoutes(app, server);

  app.publicOrigin =
      options->publicOrigin.empty() ? listenOrigin(options->host, port) : options->publicOrigin;

  MeetingWorker worker(app);
  app.worker = &worker;
  worker.start();

  std::thread signalThread([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    logLine(sig == SIGTERM || sig == SIGINT ? "stopping on signal" : "stopping");
    server.stop();
  });

  logLine("engine " + app.engine->name() + (app.options.testMode ? ", test mode" : "") + ", data in " +
          options->dataDir.string());
  std::printf("listening on http://%s:%d\n", options->host.c_str(), port);
  std::fflush(stdout);

  const bool ok = server.listen_after_bind();
  if (signalThread.joinable()) {
    // listen_after_bind also returns on a failure; wake the signal thread so it can be joined.
    pthread_kill(signalThread.native_handle(), SIGTERM);
    signalThread.join();
  }
  worker.stop();
  app.worker = nullptr;
  app.db.close();
  logLine(ok ? "stopped" : "the listener failed");
  closeLog();
  return ok ? 0 : 1;
}
