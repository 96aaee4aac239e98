#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocadra::service {

// What the command line sets. Fault-injection values are only starting values: with --test-mode the
// test endpoints can change them while the service runs (see Faults in app.h).
struct Options {
  std::filesystem::path dataDir;
  std::string host = "127.0.0.1";
  int port = 8787;
  std::string engine;  // "pocketsphinx" or "scripted"; empty = pocketsphinx when its model is installed
  bool testMode = false;
  // The local link provider stands in for the Asana and Google Drive consent screens (on unless
  // --no-local-links); its consent tickets and link tokens live linkTtlSeconds.
  bool localLinks = true;
  std::int64_t linkTtlSeconds = 600;
  std::int64_t accessTtlSeconds = 3600;
  std::int64_t refreshTtlSeconds = 30LL * 24 * 3600;
  std::int64_t uploadWindowSeconds = 3 * 3600;
  std::int64_t dailyQuota = 0;      // dictations per user per UTC day; 0 = no limit
  std::int64_t chatPerMinute = 30;  // chat questions per user in any 60 s; 0 = no limit
  // Where clients reach this service (scheme://host[:port], no trailing slash): the base of the addresses
  // the service hands out (update downloads, consent pages). Empty: the listen address as http://host:port.
  std::string publicOrigin;
  // Sign-in throttling: failed attempts (wrong password or one-time code) from one client address and
  // against one account within authFailureWindowSeconds; at the cap every attempt is refused with 429
  // until the oldest failure leaves the window. 0 = no cap. Successful sign-ins never count.
  std::int64_t authFailuresPerAddress = 30;
  std::int64_t authFailuresPerAccount = 10;
  std::int64_t authFailureWindowSeconds = 15 * 60;
  // Accounts one client address may register (at /v1/auth/register) in any hour; 0 = no cap.
  std::int64_t registrationsPerAddress = 20;
  // One-time codes sent (sign-in, reset, verification) in any hour: to one mailbox, and asked for by
  // one client address; 0 = no cap. Each code goes to someone's inbox, so both stay small.
  std::int64_t codesPerMailbox = 10;
  std::int64_t codesPerAddress = 30;
  // Password hashes (argon2id, 64 MiB each) computed at once; requests over it wait their turn.
  std::int64_t maxConcurrentHashes = 4;
  // Meetings one user may start (/v1/meeting/initiate) in any hour; 0 = no cap.
  std::int64_t meetingsPerHour = 60;
  // The longest meeting accepted: bounds the chunks and bytes stored per meeting (as 16 kHz stereo 16-bit
  // audio) and the audio the worker decodes.
  std::int64_t maxMeetingSeconds = 4 * 3600;
  // Connection handling: the time a client has to send a whole request head, the connections one client
  // address may hold open, and the threads that serve requests whose head has arrived.
  std::int64_t headTimeoutSeconds = 10;
  std::int64_t maxConnectionsPerAddress = 64;
  std::int64_t maxConnections = 640;  // all addresses together
  std::int64_t workers = 32;
  // Reverse proxies in front of the service (numeric addresses): a request from one of them is put down
  // to the last hop of its X-Forwarded-For, the address that proxy saw.
  std::vector<std::string> trustedProxies;
  std::filesystem::path releasesDir;
  std::filesystem::path updatesDir;
  // The longest one update download may take; the connection is closed there, the body cut short. The
  // app's updater gives a download 30 minutes.
  std::int64_t downloadTimeoutSeconds = 15 * 60;
  std::int64_t delayMs = 0;
  std::int64_t failChunks = 0;
  int failChunksStatus = 500;
  std::int64_t dropAfterBytes = 0;  // 0 = never
  std::int64_t ssePieceBytes = 0;   // 0 = whole events
};

// Parses argv; on a bad command line returns nothing and fills `error` (the usage text when asked for).
std::optional<Options> parseOptions(int argc, char** argv, std::string& error);

const char* usageText();

// scheme://host[:port] of an http or https address given as a public origin, without trailing slashes;
// nothing for anything else (a path, a query, other characters).
std::optional<std::string> publicOriginFrom(std::string_view text);

}  // namespace vocadra::service
