#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vocadra::service {

// One stretch of recognised speech, times in seconds from the start of the audio given.
struct Segment {
  double start = 0;
  double end = 0;
  std::string text;
};

// A recognition failure with a machine code for the client ("language_unsupported", "engine_failed").
struct EngineError : std::runtime_error {
  EngineError(std::string code, const std::string& message)
      : std::runtime_error(message), code(std::move(code)) {}
  std::string code;
};

// A speech engine: 16 kHz mono 16-bit samples in, segments out. Implementations are thread-safe.
class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  virtual std::string name() const = 0;
  // `language` is the user's transcribeLanguage preference: "ru", "en" or "auto".
  virtual std::vector<Segment> transcribe(std::span<const std::int16_t> pcm16k,
                                          const std::string& language) = 0;
};

// The engine for tests: every call answers the next queued transcript (the test endpoint fills the queue)
// or, with an empty queue, an empty transcript. It remembers the language of the latest call.
class ScriptedEngine final : public SpeechEngine {
 public:
  std::string name() const override { return "scripted"; }
  std::vector<Segment> transcribe(std::span<const std::int16_t> pcm16k, const std::string& language) override;

  void enqueue(std::vector<Segment> transcript);
  void clear();
  std::size_t pending() const;
  std::string lastLanguage() const;
  std::size_t calls() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::vector<Segment>> queue_;
  std::string lastLanguage_;
  std::size_t calls_ = 0;
};

// Whether the pocketsphinx library was built in and its English model is installed.
bool pocketsphinxAvailable();
// The pocketsphinx engine (English only); throws EngineError when it cannot be made.
std::unique_ptr<SpeechEngine> makePocketsphinxEngine();

}  // namespace vocadra::service
