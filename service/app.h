#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "db.h"
#include "engine.h"
#include "options.h"

namespace vocadra::service {

class MeetingWorker;

// Fault injection, started from the command line and changeable through /v1/test/faults in test mode.
struct Faults {
  std::atomic<std::int64_t> delayMs{0};
  std::atomic<std::int64_t> failChunks{0};
  std::atomic<int> failChunksStatus{500};
  std::atomic<std::int64_t> dropAfterBytes{0};
  std::atomic<std::int64_t> ssePieceBytes{0};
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
  std::filesystem::path audioDir;  // DATA/audio/<meeting id>/chunk-<n>, deleted once processed

  std::mutex codesMutex;
  std::map<std::string, SentCode> lastCodes;  // by e-mail
};

}  // namespace vocadra::service
