#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/args.h"
#include "core/json.h"
#include "core/task_pool.h"

namespace vocadra::core {

// The outcome of one command call. A failure carries its error text as a JSON string, the only kind of
// error a page ever sees.
struct CommandResult {
  bool ok = true;
  Json value;

  static CommandResult success(Json value = nullptr) { return {true, std::move(value)}; }
  static CommandResult failure(std::string error) { return {false, Json(std::move(error))}; }
};

using SyncHandler = std::function<CommandResult(const Args&)>;
// An asynchronous handler reads its arguments on the calling thread and returns the work to run on the
// task pool, so argument errors are reported before anything starts.
using AsyncJob = std::function<CommandResult()>;
using AsyncHandler = std::function<AsyncJob(const Args&)>;
// Called exactly once per call: on the calling thread for synchronous commands and rejected calls, on a
// pool thread when an asynchronous job ends.
using Completion = std::function<void(CommandResult)>;
// A deferred handler runs on the calling thread and keeps the completion to call later, once, on that
// same thread: for shell facilities that wait on the event loop (a response body still arriving).
using DeferredHandler = std::function<void(const Args&, Completion)>;

class Dispatcher {
 public:
  explicit Dispatcher(TaskPool& pool) : pool_(pool) {}

  void addSync(std::string name, SyncHandler handler);
  void addAsync(std::string name, AsyncHandler handler);
  void addDeferred(std::string name, DeferredHandler handler);

  void call(std::string_view name, const Json& args, Completion done) const;

  std::vector<std::string> names() const;

 private:
  struct Entry {
    SyncHandler sync;
    AsyncHandler async;
    DeferredHandler deferred;
  };
  std::map<std::string, Entry, std::less<>> handlers_;
  TaskPool& pool_;
};

std::string unknownCommandError(std::string_view name);

}  // namespace vocadra::core
