#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>

#include "dictation/engine.h"

namespace vocadra::service {
namespace {

const std::filesystem::path kModel = VOCADRA_POCKETSPHINX_MODEL;

constexpr std::size_t kBlock = 2048;               // samples fed per call (128 ms)
constexpr double kPrespeech = 0.2;                 // the VAD keeps this much audio before speech starts
constexpr std::size_t kMaxUtterance = 16000 * 30;  // cut very long utterances so memory stays bounded
constexpr std::size_t kPadding = 16000 * 3 / 10;   // quiet noise around the audio so the VAD settles

struct Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* ps = nullptr;
  std::vector<mfcc_t> initialCmn;  // the live CMN's starting means, restored before every transcription
  ~Decoder() {
    if (ps) ps_free(ps);
    if (config) cmd_ln_free_r(config);
  }
};

std::unique_ptr<Decoder> makeDecoder() {
  auto d = std::make_unique<Decoder>();
  const std::string hmm = (kModel / "en-us").string();
  const std::string lm = (kModel / "en-us.lm.bin").string();
  const std::string dict = (kModel / "cmudict-en-us.dict").string();
  d->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                          dict.c_str(), "-logfn", "/dev/null", nullptr);
  if (!d->config) throw EngineError("engine_failed", "pocketsphinx rejected its configuration");
  d->ps = ps_init(d->config);
  if (!d->ps)
    throw EngineError("engine_failed", "pocketsphinx could not load the model in " + kModel.string());
  cmn_t* cmn = ps_get_feat(d->ps)->cmn_struct;
  d->initialCmn.resize(static_cast<std::size_t>(cmn->veclen));
  cmn_live_get(cmn, d->initialCmn.data());
  return d;
}

// The decoder adapts its cepstral means and noise estimate to what it heard; start every transcription
// from the same state so the same audio always gives the same text.
void resetAdaptation(Decoder& d) {
  cmn_live_set(ps_get_feat(d.ps)->cmn_struct, d.initialCmn.data());
  ps_start_stream(d.ps);
}

class PocketsphinxEngine final : public SpeechEngine {
 public:
  PocketsphinxEngine() { release(makeDecoder()); }  // load once now, so a broken model fails at start-up
  std::string name() const override { return "pocketsphinx"; }

  std::vector<Segment> transcribe(std::span<const std::int16_t> pcm16k,
                                  const std::string& language) override {
    if (language == "ru")
      throw EngineError("language_unsupported", "pocketsphinx has only an English model here");
    std::unique_ptr<Decoder> decoder = acquire();
    std::vector<Segment> out;
    try {
      out = decode(*decoder, pcm16k);
    } catch (...) {
      release(std::move(decoder));
      throw;
    }
    release(std::move(decoder));
    return out;
  }

 private:
  std::unique_ptr<Decoder> acquire() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto d = std::move(idle_.back());
        idle_.pop_back();
        return d;
      }
    }
    return makeDecoder();
  }
  void release(std::unique_ptr<Decoder> d) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < 2) idle_.push_back(std::move(d));
  }

  // Audio is cut into utterances by the decoder's voice-activity detector, so memory stays bounded and
  // segments get start times. (One whole-file utterance recognised worse in trials with espeak-ng speech.)
  static std::vector<Segment> decode(Decoder& d, std::span<const std::int16_t> pcm) {
    resetAdaptation(d);
    // A first pass over (the start of) the audio only lets the cepstral means settle on this voice; its
    // words are thrown away. This made espeak-ng sentences come back much better than a cold start.
    decodeByVoice(d, pcm.subspan(0, std::min(pcm.size(), kMaxUtterance)));
    ps_start_stream(d.ps);
    return decodeByVoice(d, pcm);
  }

  static std::vector<Segment> decodeByVoice(Decoder& d, std::span<const std::int16_t> pcm) {
    // Quiet noise before and after: the voice-activity detector needs some non-speech to settle.
    std::vector<std::int16_t> audio;
    audio.reserve(pcm.size() + 2 * kPadding);
    std::minstd_rand noise(42);
    auto pad = [&] {
      for (std::size_t i = 0; i < kPadding; ++i)
        audio.push_back(static_cast<std::int16_t>(int(noise() % 7) - 3));
    };
    pad();
    audio.insert(audio.end(), pcm.begin(), pcm.end());
    pad();

    std::vector<Segment> out;
    bool inUtterance = false;
    std::size_t utteranceStart = 0;
    auto finish = [&](std::size_t endSample) {
      ps_end_utt(d.ps);
      std::int32_t score = 0;
      const char* hyp = ps_get_hyp(d.ps, &score);
      if (hyp && *hyp) {
        auto toAudioTime = [&](std::size_t sample) {
          const double t = (static_cast<double>(sample) - kPadding) / 16000.0;
          return std::clamp(t, 0.0, static_cast<double>(pcm.size()) / 16000.0);
        };
        Segment s;
        s.start = toAudioTime(utteranceStart);
        s.end = toAudioTime(endSample);
        s.text = hyp;
        out.push_back(std::move(s));
      }
      ps_start_utt(d.ps);
      inUtterance = false;
    };
    if (ps_start_utt(d.ps) < 0)
      throw EngineError("engine_failed", "pocketsphinx could not start an utterance");
    for (std::size_t at = 0; at < audio.size(); at += kBlock) {
      const std::size_t n = std::min(kBlock, audio.size() - at);
      if (ps_process_raw(d.ps, audio.data() + at, n, FALSE, FALSE) < 0)
        throw EngineError("engine_failed", "pocketsphinx failed on the audio");
      const bool speech = ps_get_in_speech(d.ps);
      if (speech && !inUtterance) {
        inUtterance = true;
        const std::size_t back = static_cast<std::size_t>(kPrespeech * 16000);
        utteranceStart = at > back ? at - back : 0;
      } else if (inUtterance && (!speech || at + n - utteranceStart > kMaxUtterance)) {
        finish(at + n);
      }
    }
    if (inUtterance) {
      finish(audio.size());
    }
    ps_end_utt(d.ps);
    return out;
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Decoder>> idle_;
};

}  // namespace

bool pocketsphinxAvailable() {
  std::error_code ec;
  return std::filesystem::exists(kModel / "en-us" / "mdef", ec) &&
         std::filesystem::exists(kModel / "en-us.lm.bin", ec);
}

std::unique_ptr<SpeechEngine> makePocketsphinxEngine() {
  if (!pocketsphinxAvailable())
    throw EngineError("engine_unavailable", "the pocketsphinx en-us model is missing");
  return std::make_unique<PocketsphinxEngine>();
}

}  // namespace vocadra::service
