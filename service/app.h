#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/auth_throttle.h"
#include "dictation/engine.h"
#include "http/limits.h"
#include "options.h"
#include "storage/db.h"

namespace vocadra::service {

class MeetingWorker;

// A failure the next chat requests meet instead of their answer (test mode only).
struct ChatFault {
  std::optional<std::string> code;     // absent: an error without a code
  std::optional<std::string> message;  // absent: the code's usual text (none when there is no code either)
  int status = 0;                      // 0: an `error` event in the stream; else this HTTP status up front
  std::int64_t afterChunks = 0;        // answer pieces streamed before the error event
  std::int64_t count = 1;              // how many chat requests meet it
};

// Fault injection, started from the command line and changeable through /v1/test/faults in test mode.
struct Faults {
  std::atomic<std::int64_t> delayMs{0};
  std::atomic<std::int64_t> failChunks{0};
  std::atomic<int> failChunksStatus{500};
  std::atomic<std::int64_t> failDictations{0};  // the next N dictations are answered 503
  std::atomic<std::int64_t> dropAfterBytes{0};
  std::atomic<std::int64_t> ssePieceBytes{0};
  std::atomic<std::int64_t> chatPieceDelayMs{0};  // pause before each piece of a chat answer

  std::mutex chatMutex;
  std::optional<ChatFault> chatFault;

  // The fault for this chat request, counting it down; nothing when none is set.
  std::optional<ChatFault> takeChatFault() {
    std::lock_guard lock(chatMutex);
    if (!chatFault) return std::nullopt;
    ChatFault out = *chatFault;
    if (--chatFault->count <= 0) chatFault.reset();
    return out;
  }
};

// The meeting chat's rate limit: when each user's recent questions were admitted. `perMinute` starts at
// --chat-per-minute and can be changed through /v1/test/faults in test mode.
struct ChatLimit {
  std::atomic<std::int64_t> perMinute{30};  // 0 = no limit
  std::mutex mutex;
  std::map<std::int64_t, std::deque<std::chrono::steady_clock::time_point>> admitted;  // by user id
};

// A code sent "by e-mail" (written to the log); kept in memory for the test endpoint in test mode.
struct SentCode {
  std::string purpose;
  std::string code;
};

// Everything the request handlers share.
struct App {
  Options options;
  Db db;
  std::unique_ptr<SpeechEngine> engine;
  ScriptedEngine* scripted = nullptr;  // the same object as engine when --engine scripted
  MeetingWorker* worker = nullptr;
  Faults faults;
  ChatLimit chatLimit;
  AuthThrottle authThrottle;       // failed sign-ins per client address and per account
  RateLimit registrations;         // by client address, --registrations-per-address an hour
  RateLimit codesByMailbox;        // one-time codes sent, --codes-per-mailbox an hour
  RateLimit codesByAddress;        // and asked for, by client address, --codes-per-address an hour
  RateLimit meetingStarts;         // by user id, --meetings-per-hour
  HashSlots passwordHashing;       // --max-concurrent-hashes at once
  std::string publicOrigin;        // --public-origin, else the listen address with the real port
  std::filesystem::path audioDir;  // DATA/audio/<meeting id>/chunk-<n>, deleted once processed

  std::mutex codesMutex;
  std::map<std::string, SentCode> lastCodes;  // by e-mail
};

}  // namespace vocadra::service
