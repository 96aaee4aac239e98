// Runs under Wine against the private PulseAudio server of tests/session/start-pulse, which Wine's audio
// driver serves as WASAPI endpoints: capture endpoints for its sources ("Virtual Microphone" hears whatever
// is played into the "Microphone Feed" sink), playback endpoints for its sinks ("Speakers", the default, at
// 48000 Hz stereo, and "Microphone Feed" at 44100 Hz mono), and a "PulseAudio" endpoint of each kind that
// follows the server's defaults. Tones are recognised by their frequency in what the host captured: paplay
// speaks them into the microphone from the Linux side, and the loopback's are played through WASAPI.
#include <audioclient.h>
#include <gtest/gtest.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_host.h"
#include "platform/windows/com_ptr.h"
#include "platform/windows/wide_text.h"
#include "support/tone_finder.h"

namespace vocadra::platform {
namespace {

using namespace std::chrono_literals;
using windows::ComApartment;
using windows::ComPtr;
using windows::CoTaskMem;

// Only a bound for a broken run; nothing is expected to come close.
constexpr auto kPatience = 10s;

template <typename T>
std::string errorOf(const AudioResult<T>& result) {
  if (auto* error = std::get_if<std::string>(&result)) return *error;
  return "";
}

// ---- playing through WASAPI, the way any other program on the machine would ----

struct Endpoint {
  ComPtr<IMMDevice> device;
  std::string id;
};

// A playback endpoint by friendly name, or the default one for an empty name.
Endpoint playbackEndpoint(const std::wstring& name) {
  Endpoint found;
  ComPtr<IMMDeviceEnumerator> enumerator;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                              __uuidof(IMMDeviceEnumerator), enumerator.putVoid())))
    return found;
  if (name.empty()) {
    enumerator->GetDefaultAudioEndpoint(eRender, eConsole, found.device.put());
  } else {
    ComPtr<IMMDeviceCollection> all;
    UINT count = 0;
    if (FAILED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, all.put()))) return found;
    all->GetCount(&count);
    for (UINT i = 0; i < count && !found.device; ++i) {
      ComPtr<IMMDevice> device;
      ComPtr<IPropertyStore> store;
      windows::PropVariant value;
      // PKEY_Device_FriendlyName
      constexpr PROPERTYKEY kName{
          {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};
      if (SUCCEEDED(all->Item(i, device.put())) &&
          SUCCEEDED(device->OpenPropertyStore(STGM_READ, store.put())) &&
          SUCCEEDED(store->GetValue(kName, value.put())) && value.get().vt == VT_LPWSTR &&
          name == value.get().pwszVal)
        found.device = device;
    }
  }
  if (found.device) {
    CoTaskMem<wchar_t> id;
    if (SUCCEEDED(found.device->GetId(id.put()))) found.id = windows::utf8FromWide(id.get());
  }
  return found;
}

// The mix format of a playback endpoint, read independently of the host.
std::optional<MixFormat> mixFormatOf(const Endpoint& endpoint) {
  ComPtr<IAudioClient> client;
  CoTaskMem<WAVEFORMATEX> mix;
  if (!endpoint.device ||
      FAILED(endpoint.device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.putVoid())) ||
      FAILED(client->GetMixFormat(mix.put())))
    return std::nullopt;
  bool isFloat = mix->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  if (mix->wFormatTag == WAVE_FORMAT_EXTENSIBLE)
    isFloat = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mix.get())->SubFormat.Data1 == 3;
  return MixFormat{mix->nChannels, mix->nSamplesPerSec, mix->wBitsPerSample, isFloat};
}

// Plays a sine tone at half of full scale on every channel of a playback endpoint to its end.
void playTone(const std::wstring& endpointName, double hz, double seconds) {
  ComApartment com;
  const Endpoint endpoint = playbackEndpoint(endpointName);
  ASSERT_TRUE(endpoint.device) << "no playback endpoint " << windows::utf8FromWide(endpointName);
  ComPtr<IAudioClient> client;
  ASSERT_HRESULT_SUCCEEDED(
      endpoint.device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.putVoid()));
  CoTaskMem<WAVEFORMATEX> mix;
  ASSERT_HRESULT_SUCCEEDED(client->GetMixFormat(mix.put()));
  const auto format = mixFormatOf(endpoint);
  ASSERT_TRUE(format && format->isFloat && format->bitsPerSample == 32) << "a float mix format is expected";
  ASSERT_HRESULT_SUCCEEDED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 5'000'000, 0, mix.get(), nullptr));
  UINT32 bufferFrames = 0;
  ASSERT_HRESULT_SUCCEEDED(client->GetBufferSize(&bufferFrames));
  ComPtr<IAudioRenderClient> render;
  ASSERT_HRESULT_SUCCEEDED(client->GetService(__uuidof(IAudioRenderClient), render.putVoid()));

  const unsigned rate = mix->nSamplesPerSec, channels = mix->nChannels;
  const auto total = static_cast<UINT32>(seconds * rate);
  UINT32 written = 0;
  auto feed = [&] {
    UINT32 padding = 0;
    if (FAILED(client->GetCurrentPadding(&padding))) return false;
    const UINT32 frames = std::min(bufferFrames - padding, total - written);
    if (frames == 0) return true;
    BYTE* data = nullptr;
    if (FAILED(render->GetBuffer(frames, &data))) return false;
    auto* samples = reinterpret_cast<float*>(data);
    for (UINT32 f = 0; f < frames; ++f) {
      const auto value = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * (written + f) / rate));
      for (unsigned c = 0; c < channels; ++c) samples[f * channels + c] = value;
    }
    written += frames;
    return SUCCEEDED(render->ReleaseBuffer(frames, 0));
  };
  ASSERT_TRUE(feed());
  ASSERT_HRESULT_SUCCEEDED(client->Start());
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  UINT32 padding = 1;
  while ((written < total || padding > 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(feed());
    ASSERT_HRESULT_SUCCEEDED(client->GetCurrentPadding(&padding));
  }
  client->Stop();
  ASSERT_EQ(written, total);
  ASSERT_EQ(padding, 0u) << "the tone did not play out";
}

// Speaks a tone into the session's microphone: paplay on the Linux side plays it into the "Microphone Feed"
// sink, which "Virtual Microphone" hears. Wine starts programs that are not Windows programs as Linux
// processes but gives no handle to wait for them, so the script leaves a mark when paplay is done. Wine's
// own playback path is not used here: on a loaded machine its feeding thread falls behind now and then,
// and the gaps that leaves in the tone would be blamed on the capture.
void speakIntoMicrophone(double hz, double seconds) {
  constexpr unsigned kRate = 44100;
  const std::string base = "/tmp/vocadra-wine-tone-" + std::to_string(GetCurrentProcessId());
  const std::filesystem::path windowsBase = L"Z:" + windows::wideFromUtf8(base);
  auto with = [&](const wchar_t* suffix) { return std::filesystem::path(windowsBase).concat(suffix); };
  {
    std::vector<std::int16_t> samples;
    for (unsigned i = 0; i < static_cast<unsigned>(seconds * kRate); ++i)
      samples.push_back(static_cast<std::int16_t>(16384 * std::sin(2 * std::numbers::pi * hz * i / kRate)));
    std::ofstream out(with(L".wav"), std::ios::binary);
    auto put = [&](auto value) { out.write(reinterpret_cast<const char*>(&value), sizeof value); };
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put(std::uint32_t{36 + dataBytes});
    out.write("WAVEfmt ", 8);
    put(std::uint32_t{16});
    put(std::uint16_t{1});
    put(std::uint16_t{1});
    put(std::uint32_t{kRate});
    put(std::uint32_t{kRate * 2});
    put(std::uint16_t{2});
    put(std::uint16_t{16});
    out.write("data", 4);
    put(dataBytes);
    out.write(reinterpret_cast<const char*>(samples.data()), dataBytes);
    ASSERT_TRUE(out.good());
  }
  DeleteFileW(with(L".done").c_str());
  std::wstring command = L"Z:\\bin\\sh -c \"paplay --device=mic_feed " + windows::wideFromUtf8(base) +
                         L".wav >" + windows::wideFromUtf8(base) + L".out 2>&1; echo $? >" +
                         windows::wideFromUtf8(base) + L".done\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process))
      << GetLastError();
  windows::UniqueHandle child(process.hProcess), thread(process.hThread);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (GetFileAttributesW(with(L".done").c_str()) == INVALID_FILE_ATTRIBUTES &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  std::ifstream done(with(L".done")), output(with(L".out"));
  std::string status, said((std::istreambuf_iterator<char>(output)), std::istreambuf_iterator<char>());
  std::getline(done, status);
  done.close();
  output.close();
  for (const wchar_t* suffix : {L".wav", L".out", L".done"}) DeleteFileW(with(suffix).c_str());
  ASSERT_EQ(status, "0") << "paplay: " << said;
}

// ---- recognising a tone ----

using testing::findTone;

// ---- what a stream delivered ----

// Collects the first channel of every buffer as floats, whatever the sample format.
class Capture {
 public:
  Capture(SampleFormat format, unsigned channels) : format_(format), channels_(channels) {}

  AudioDataCallback onData() {
    return [this](const AudioBuffer& buffer) {
      std::lock_guard lock(mutex_);
      if (buffer.samples % channels_ != 0) ++ragged_;
      largest_ = std::max(largest_, buffer.samples / channels_);
      for (std::size_t i = 0; i < buffer.samples; i += channels_) first_.push_back(sample(buffer.data, i));
      changed_.notify_all();
    };
  }
  AudioErrorCallback onError() {
    return [this](const std::string& error) {
      std::lock_guard lock(mutex_);
      errors_.push_back(error);
      changed_.notify_all();
    };
  }

  bool waitForFrames(std::size_t frames) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return first_.size() >= frames; });
  }
  std::size_t frames() {
    std::lock_guard lock(mutex_);
    return first_.size();
  }
  std::vector<float> samples() {
    std::lock_guard lock(mutex_);
    return first_;
  }
  std::size_t ragged() {
    std::lock_guard lock(mutex_);
    return ragged_;
  }
  std::size_t largestBuffer() {
    std::lock_guard lock(mutex_);
    return largest_;
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  float sample(const void* data, std::size_t i) const {
    switch (format_) {
      case SampleFormat::I16: {
        std::int16_t v;
        std::memcpy(&v, static_cast<const char*>(data) + i * 2, 2);
        return v / 32768.f;
      }
      case SampleFormat::U16: {
        std::uint16_t v;
        std::memcpy(&v, static_cast<const char*>(data) + i * 2, 2);
        return (static_cast<int>(v) - 32768) / 32768.f;
      }
      case SampleFormat::F32: {
        float v;
        std::memcpy(&v, static_cast<const char*>(data) + i * 4, 4);
        return v;
      }
      default:
        ADD_FAILURE() << "the test reads no " << sampleFormatName(format_);
        return 0;
    }
  }

  SampleFormat format_;
  unsigned channels_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> first_;
  std::size_t ragged_ = 0, largest_ = 0;
  std::vector<std::string> errors_;
};

std::optional<AudioDevice> deviceNamed(AudioHost& host, const std::string& name) {
  const auto devices = host.inputDevices();
  if (auto* list = std::get_if<std::vector<AudioDevice>>(&devices)) {
    for (const auto& device : *list)
      if (device.name == name) return device;
  }
  return std::nullopt;
}

// ---- devices ----

TEST(AudioHostWasapi, ListsTheCaptureEndpointsWithTheirNamesAndTheDefaultAmongThem) {
  auto host = makeAudioHost();
  const auto devices = host->inputDevices();
  ASSERT_EQ(errorOf(devices), "");
  const auto& list = std::get<std::vector<AudioDevice>>(devices);
  std::set<std::string> ids, names;
  for (const auto& device : list) {
    EXPECT_FALSE(device.id.empty());
    ids.insert(device.id);
    names.insert(device.name);
  }
  EXPECT_EQ(ids.size(), list.size()) << "every device once";
  EXPECT_TRUE(names.count("Virtual Microphone")) << "the server's microphone";
  EXPECT_FALSE(names.count("Speakers")) << "playback endpoints are not capture devices";

  const auto defaultDevice = host->defaultInputDevice();
  ASSERT_TRUE(defaultDevice);
  EXPECT_TRUE(ids.count(defaultDevice->id)) << defaultDevice->id;
  EXPECT_FALSE(defaultDevice->name.empty());
}

TEST(AudioHostWasapi, DefaultFormatIsTheEnginesMixFormat) {
  auto host = makeAudioHost();
  const auto mic = deviceNamed(*host, "Virtual Microphone");
  ASSERT_TRUE(mic);
  const auto format = host->defaultInputFormat(*mic);
  ASSERT_EQ(errorOf(format), "");
  EXPECT_EQ(std::get<InputFormat>(format).channels, 1);
  EXPECT_EQ(std::get<InputFormat>(format).sampleRate, 44100u);
  EXPECT_STREQ(sampleFormatName(std::get<InputFormat>(format).format), "F32");

  // An empty id stands for the default capture device.
  EXPECT_EQ(errorOf(host->defaultInputFormat({"", ""})), "");
  EXPECT_NE(
      errorOf(host->defaultInputFormat({"{0.0.1.00000000}.{00000000-0000-0000-0000-000000000000}", ""})), "");
}

// ---- microphone streams ----

TEST(AudioHostWasapi, RecordsWhatIsSpokenIntoTheMicrophone) {
  struct Case {
    const char* what;
    bool defaultDevice;                  // or "Virtual Microphone" by its id
    std::optional<SampleFormat> format;  // or the device's default format
    std::uint16_t channels = 0;          // or the device's own
  };
  const Case cases[] = {
      {"default device, its own format", true, std::nullopt},
      {"named device, its own format", false, std::nullopt},
      {"converted to I16", true, SampleFormat::I16},
      {"converted to U16", false, SampleFormat::U16},
      {"converted to stereo", false, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto host = makeAudioHost();
    const auto device =
        c.defaultDevice ? host->defaultInputDevice() : deviceNamed(*host, "Virtual Microphone");
    ASSERT_TRUE(device);
    const auto defaultFormat = host->defaultInputFormat(*device);
    ASSERT_EQ(errorOf(defaultFormat), "");
    InputFormat format = std::get<InputFormat>(defaultFormat);
    if (c.format) format.format = *c.format;
    if (c.channels) format.channels = c.channels;

    Capture capture(format.format, format.channels);
    auto built = host->buildInputStream(*device, format, capture.onData(), capture.onError());
    ASSERT_EQ(errorOf(built), "");
    auto stream = std::move(std::get<std::unique_ptr<InputStream>>(built));
    ASSERT_EQ(stream->start(), std::nullopt);
    ASSERT_TRUE(capture.waitForFrames(1)) << "no audio at all";

    speakIntoMicrophone(440, 1.0);
    // paplay ends once the sink has played everything; a little more capture holds the tone's tail.
    const std::size_t tail = capture.frames() + format.sampleRate / 5;
    ASSERT_TRUE(capture.waitForFrames(tail));
    stream.reset();

    const auto samples = capture.samples();
    const auto tone = findTone(samples, format.sampleRate);
    EXPECT_NEAR(tone.hz, 440, 5);
    // All of the tone, and nothing missing from its middle: the buffers came one after another.
    EXPECT_NEAR(tone.seconds, 1.0, 0.03);
    EXPECT_EQ(tone.quietGaps, 0u);
    EXPECT_EQ(capture.ragged(), 0u) << "a buffer ended inside a frame";
    // Small buffers keep the level meter moving; a second in one piece would freeze it.
    EXPECT_LE(capture.largestBuffer(), format.sampleRate / 20) << "frames in the largest buffer";
    EXPECT_EQ(capture.errors(), std::vector<std::string>{});
  }
}

TEST(AudioHostWasapi, NoCallbackAfterTheStreamIsDestroyed) {
  auto host = makeAudioHost();
  const auto device = host->defaultInputDevice();
  ASSERT_TRUE(device);
  std::atomic<bool> destroyed{false};
  std::atomic<int> lateCalls{0}, calls{0};
  auto built = host->buildInputStream(
      *device, {1, 44100, SampleFormat::I16},
      [&](const AudioBuffer&) {
        ++calls;
        // Slow on purpose, so that the destructor below often meets a callback in progress.
        std::this_thread::sleep_for(2ms);
        if (destroyed) ++lateCalls;
      },
      [&](const std::string&) {
        if (destroyed) ++lateCalls;
      });
  ASSERT_EQ(errorOf(built), "");
  auto stream = std::move(std::get<std::unique_ptr<InputStream>>(built));
  ASSERT_EQ(stream->start(), std::nullopt);
  for (int i = 0; i < 500 && calls < 5; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(calls, 5);
  stream.reset();
  destroyed = true;
  const int callsAtDestruction = calls;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(lateCalls, 0);
  EXPECT_EQ(calls, callsAtDestruction);
}

TEST(AudioHostWasapi, NothingIsDeliveredBeforeStartAndStartingTwiceIsHarmless) {
  auto host = makeAudioHost();
  const auto device = host->defaultInputDevice();
  ASSERT_TRUE(device);
  Capture capture(SampleFormat::F32, 1);
  auto built =
      host->buildInputStream(*device, {1, 44100, SampleFormat::F32}, capture.onData(), capture.onError());
  ASSERT_EQ(errorOf(built), "");
  auto stream = std::move(std::get<std::unique_ptr<InputStream>>(built));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(capture.frames(), 0u) << "audio before start()";
  ASSERT_EQ(stream->start(), std::nullopt);
  EXPECT_EQ(stream->start(), std::nullopt);
  EXPECT_TRUE(capture.waitForFrames(4410));
}

// Threads that are already in a single-threaded apartment (the shell's UI thread is one) use the host and
// streams the same way; a callback may ask the host, which answers from the stream's own thread.
TEST(AudioHostWasapi, WorksFromAnyApartmentAndFromItsOwnCallbacks) {
  ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  {
    auto host = makeAudioHost();
    const auto device = host->defaultInputDevice();
    ASSERT_TRUE(device);
    std::promise<std::string> answer;
    std::atomic<bool> asked{false};
    auto built = host->buildInputStream(
        *device, {1, 44100, SampleFormat::F32},
        [&](const AudioBuffer&) {
          if (asked.exchange(true)) return;
          const auto devices = host->inputDevices();
          answer.set_value(errorOf(devices).empty() ? std::to_string(std::get<0>(devices).size()) + " devices"
                                                    : errorOf(devices));
        },
        [](const std::string&) {});
    ASSERT_EQ(errorOf(built), "");
    auto stream = std::move(std::get<std::unique_ptr<InputStream>>(built));
    ASSERT_EQ(stream->start(), std::nullopt);
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
    const auto fromCallback = future.get();
    const auto fromHere = host->inputDevices();
    ASSERT_EQ(errorOf(fromHere), "");
    EXPECT_EQ(fromCallback, std::to_string(std::get<0>(fromHere).size()) + " devices");
  }
  CoUninitialize();
}

TEST(AudioHostWasapi, StreamAndLoopbackOutliveTheirHost) {
  auto host = makeAudioHost();
  const auto device = host->defaultInputDevice();
  ASSERT_TRUE(device);
  Capture capture(SampleFormat::F32, 1);
  auto built =
      host->buildInputStream(*device, {1, 44100, SampleFormat::F32}, capture.onData(), capture.onError());
  ASSERT_EQ(errorOf(built), "");
  auto stream = std::move(std::get<std::unique_ptr<InputStream>>(built));
  auto loopback = host->loopback();
  host.reset();

  ASSERT_EQ(stream->start(), std::nullopt);
  EXPECT_TRUE(capture.waitForFrames(4410));
  EXPECT_EQ(errorOf(loopback->open()), "");
}

TEST(AudioHostWasapi, BuildingFailsWithATextForWhatCannotBeRecorded) {
  auto host = makeAudioHost();
  const auto mic = deviceNamed(*host, "Virtual Microphone");
  ASSERT_TRUE(mic);
  ComApartment com;
  const Endpoint speakers = playbackEndpoint(L"Speakers");
  ASSERT_FALSE(speakers.id.empty());
  struct Case {
    const char* what;
    AudioDevice device;
    InputFormat format;
    const char* mentions;
  };
  const Case cases[] = {
      {"unknown device",
       {"{0.0.1.00000000}.{00000000-0000-0000-0000-000000000000}", "Gone"},
       {1, 44100, SampleFormat::F32},
       "no capture device"},
      {"a playback device", {speakers.id, "Speakers"}, {2, 48000, SampleFormat::F32}, "playback device"},
      {"64-bit integers", *mic, {1, 44100, SampleFormat::I64}, "I64"},
      {"no channels", *mic, {0, 44100, SampleFormat::F32}, "0 channels"},
      {"no rate", *mic, {1, 0, SampleFormat::F32}, "0 Hz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> callbacks{0};
    auto built = host->buildInputStream(
        c.device, c.format, [&](const AudioBuffer&) { ++callbacks; },
        [&](const std::string&) { ++callbacks; });
    EXPECT_NE(errorOf(built).find(c.mentions), std::string::npos) << errorOf(built);
    EXPECT_EQ(callbacks, 0);
  }
}

// ---- loopback ----

// Wine's audio drivers give a loopback client no capture service (IAudioCaptureClient fails with
// AUDCLNT_E_WRONG_ENDPOINT_TYPE), so under Wine only the opening half of the loopback can be run.
std::optional<std::string> wineWithoutLoopback(const std::string& error) {
  using WineVersion = const char* (*)();
  // void (*)() is the one function type GCC lets any other be cast to without a warning.
  const auto version = reinterpret_cast<WineVersion>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
  if (!version || error.find("AUDCLNT_E_WRONG_ENDPOINT_TYPE") == std::string::npos) return std::nullopt;
  return std::string("Wine ") + version() + " has no WASAPI loopback capture: " + error;
}

TEST(AudioHostWasapi, LoopbackReportsTheDefaultPlaybackMixFormatAndRefusesOutOfOrderCalls) {
  auto loopback = makeAudioHost()->loopback();
  EXPECT_NE(loopback->start(), std::nullopt) << "started before it was opened";
  EXPECT_NE(errorOf(loopback->next()), "") << "read before it was opened";
  const auto opened = loopback->open();
  ASSERT_EQ(errorOf(opened), "");
  ComApartment com;
  const auto expected = mixFormatOf(playbackEndpoint(L""));
  ASSERT_TRUE(expected);
  const auto mix = std::get<MixFormat>(opened);
  EXPECT_EQ(mix.channels, expected->channels);
  EXPECT_EQ(mix.sampleRate, expected->sampleRate);
  EXPECT_EQ(mix.bitsPerSample, expected->bitsPerSample);
  EXPECT_EQ(mix.isFloat, expected->isFloat);
  // The session's default sink.
  EXPECT_EQ(mix.channels, 2);
  EXPECT_EQ(mix.sampleRate, 48000u);
  EXPECT_NE(errorOf(loopback->next()), "") << "read before it was started";
  const auto again = loopback->open();
  ASSERT_EQ(errorOf(again), "");
  EXPECT_EQ(std::get<MixFormat>(again).sampleRate, mix.sampleRate);
}

// Reads packets the recorder's way (ask, sleep briefly when nothing is there) for a while.
struct LoopbackRead {
  std::vector<float> first;  // the first channel of every frame
  std::size_t misshapen = 0, loudInSilent = 0;
  std::string error;
};

void readLoopback(LoopbackCapture& loopback, const MixFormat& mix, const std::function<bool()>& more,
                  LoopbackRead& read) {
  const std::size_t frameBytes = std::size_t{mix.channels} * mix.bitsPerSample / 8;
  while (more()) {
    auto next = loopback.next();
    if (!errorOf(next).empty()) {
      read.error = errorOf(next);
      return;
    }
    auto& packet = std::get<std::optional<LoopbackPacket>>(next);
    if (!packet) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    if (packet->bytes.size() != packet->frames * frameBytes) ++read.misshapen;
    for (std::size_t f = 0; f < packet->frames && packet->bytes.size() == packet->frames * frameBytes; ++f) {
      float v;
      std::memcpy(&v, packet->bytes.data() + f * frameBytes, 4);
      if (packet->silent && v != 0) ++read.loudInSilent;
      read.first.push_back(v);
    }
  }
}

TEST(AudioHostWasapi, LoopbackHearsWhatTheDefaultPlaybackDevicePlays) {
  auto loopback = makeAudioHost()->loopback();
  const auto opened = loopback->open();
  ASSERT_EQ(errorOf(opened), "");
  const auto mix = std::get<MixFormat>(opened);
  ASSERT_TRUE(mix.isFloat && mix.bitsPerSample == 32);
  if (const auto error = loopback->start()) {
    if (const auto reason = wineWithoutLoopback(*error)) GTEST_SKIP() << *reason;
    FAIL() << *error;
  }

  LoopbackRead read;
  std::atomic<bool> playing{true};
  std::thread player([&] {
    playTone(L"", 1000, 1.0);
    playing = false;
  });
  readLoopback(
      *loopback, mix, [&] { return playing.load(); }, read);
  player.join();
  const std::size_t tail = read.first.size() + mix.sampleRate / 5;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  readLoopback(
      *loopback, mix,
      [&] {
        return read.error.empty() && read.first.size() < tail && std::chrono::steady_clock::now() < deadline;
      },
      read);
  ASSERT_EQ(read.error, "");
  ASSERT_GE(read.first.size(), tail);

  const auto tone = findTone(read.first, mix.sampleRate);
  EXPECT_NEAR(tone.hz, 1000, 5);
  EXPECT_NEAR(tone.seconds, 1.0, 0.03);
  EXPECT_EQ(tone.quietGaps, 0u);
  EXPECT_EQ(read.misshapen, 0u);
  EXPECT_EQ(read.loudInSilent, 0u);
}

TEST(AudioHostWasapi, LoopbackKeepsDeliveringSilenceWhileNothingPlays) {
  auto loopback = makeAudioHost()->loopback();
  const auto opened = loopback->open();
  ASSERT_EQ(errorOf(opened), "");
  const auto mix = std::get<MixFormat>(opened);
  if (const auto error = loopback->start()) {
    if (const auto reason = wineWithoutLoopback(*error)) GTEST_SKIP() << *reason;
    FAIL() << *error;
  }
  LoopbackRead read;
  const auto until = std::chrono::steady_clock::now() + 1s;
  readLoopback(
      *loopback, mix, [&] { return std::chrono::steady_clock::now() < until; }, read);
  ASSERT_EQ(read.error, "");
  // A second of wall time is (nearly) a second of frames: quiet stretches are not left out of the record.
  EXPECT_GE(read.first.size(), mix.sampleRate * 8 / 10);
  EXPECT_TRUE(std::all_of(read.first.begin(), read.first.end(), [](float v) { return v == 0; }));
  EXPECT_EQ(read.misshapen, 0u);
}

}  // namespace
}  // namespace vocadra::platform
