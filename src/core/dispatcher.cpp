#include "core/dispatcher.h"

#include <exception>
#include <memory>
#include <utility>

namespace vocadra::core {
namespace {

CommandResult fromException(const std::exception& e) {
  return CommandResult::failure(e.what());
}

}  // namespace

std::string unknownCommandError(std::string_view name) {
  return "command `" + std::string(name) + "` not found";
}

void Dispatcher::addSync(std::string name, SyncHandler handler) {
  handlers_[std::move(name)] = Entry{std::move(handler), nullptr, nullptr};
}

void Dispatcher::addAsync(std::string name, AsyncHandler handler) {
  handlers_[std::move(name)] = Entry{nullptr, std::move(handler), nullptr};
}

void Dispatcher::addDeferred(std::string name, DeferredHandler handler) {
  handlers_[std::move(name)] = Entry{nullptr, nullptr, std::move(handler)};
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : handlers_) out.push_back(name);
  return out;
}

void Dispatcher::call(std::string_view name, const Json& args, Completion done) const {
  auto it = handlers_.find(name);  // byte-for-byte: "PING" is not "ping"
  if (it == handlers_.end()) return done(CommandResult::failure(unknownCommandError(name)));
  static const Json kNoArgs = Json::object();
  if (!args.is_null() && !args.is_object())
    return done(CommandResult::failure("invalid arguments for command `" + std::string(name) +
                                       "`: expected an object of named arguments"));
  const Args reader(name, args.is_null() ? kNoArgs : args);

  const Entry& entry = it->second;
  if (entry.sync) {
    CommandResult result;
    try {
      result = entry.sync(reader);
    } catch (const std::exception& e) {
      result = fromException(e);
    }
    return done(std::move(result));
  }

  if (entry.deferred) {
    // The completion is shared so an exception after the handler kept it cannot complete the call twice.
    auto once = std::make_shared<Completion>(std::move(done));
    auto complete = [once](CommandResult result) {
      if (*once) std::exchange(*once, nullptr)(std::move(result));
    };
    try {
      entry.deferred(reader, complete);
    } catch (const std::exception& e) {
      complete(fromException(e));
    }
    return;
  }

  AsyncJob job;
  try {
    job = entry.async(reader);
  } catch (const std::exception& e) {
    return done(fromException(e));
  }
  pool_.post([job = std::move(job), done = std::move(done)] {
    CommandResult result;
    try {
      result = job();
    } catch (const std::exception& e) {
      result = fromException(e);
    }
    done(std::move(result));
  });
}

}  // namespace vocadra::core
