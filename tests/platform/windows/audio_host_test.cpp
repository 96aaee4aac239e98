// The audio host scenarios of support/audio_host_scenarios.h under Wine, against the private PulseAudio
// server of tests/session/start-pulse, which Wine's audio driver serves as WASAPI endpoints: capture
// endpoints for its sources ("Virtual Microphone" hears whatever is played into the "Microphone Feed" sink,
// and the monitors of the sinks are capture endpoints too), playback endpoints for its sinks ("Speakers",
// the default, at 48000 Hz stereo, and "Microphone Feed" at 44100 Hz mono), and a "PulseAudio" endpoint of
// each kind that follows the server's defaults. Tones are recognised by their frequency in what the host
// captured: paplay speaks them into the microphone from the Linux side, and the loopback's are played
// through WASAPI.
#include <audioclient.h>
#include <gtest/gtest.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_host.h"
#include "platform/windows/com_ptr.h"
#include "platform/windows/wide_text.h"
#include "support/audio_capture.h"
#include "support/audio_host_scenarios.h"

namespace vocadra::platform {
namespace {

using namespace std::chrono_literals;
using testing::kAudioPatience;
using windows::ComApartment;
using windows::ComPtr;
using windows::CoTaskMem;

constexpr auto kPatience = kAudioPatience;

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
  ASSERT_TRUE(testing::writeWav(with(L".wav"), testing::toneSamples(hz, seconds, kRate, 1), kRate, 1));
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

std::optional<AudioDevice> deviceNamed(AudioHost& host, const std::string& name) {
  const auto devices = host.inputDevices();
  if (auto* list = std::get_if<std::vector<AudioDevice>>(&devices)) {
    for (const auto& device : *list)
      if (device.name == name) return device;
  }
  return std::nullopt;
}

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

// ---- the session's endpoints, as the scenarios see them ----

constexpr const char* kNoSuchEndpoint = "{0.0.1.00000000}.{00000000-0000-0000-0000-000000000000}";

class WasapiSystem final : public audio_scenarios::SoundSystem {
 public:
  std::vector<std::string> deviceNames() override {
    return {"PulseAudio", "Monitor of Speakers", "Monitor of Microphone Feed", "Virtual Microphone"};
  }
  AudioDevice microphone(AudioHost& host) override {
    const auto mic = deviceNamed(host, "Virtual Microphone");
    EXPECT_TRUE(mic) << "no Virtual Microphone among the capture endpoints";
    return mic.value_or(AudioDevice{});
  }
  InputFormat microphoneFormat() override { return {1, 44100, SampleFormat::F32}; }
  // Read from the endpoint itself, not through the host.
  MixFormat playbackMix() override {
    ComApartment com;
    const auto mix = mixFormatOf(playbackEndpoint(L""));
    EXPECT_TRUE(mix) << "no default playback endpoint";
    return mix.value_or(MixFormat{});
  }
  AudioDevice unknownDevice() override { return {kNoSuchEndpoint, "Gone"}; }
  std::string unknownDeviceError() override { return "no capture device"; }
  AudioDevice playbackDevice() override {
    ComApartment com;
    const Endpoint speakers = playbackEndpoint(L"Speakers");
    EXPECT_FALSE(speakers.id.empty()) << "no Speakers endpoint";
    return {speakers.id, "Speakers"};
  }
  std::string playbackDeviceError() override { return "playback device"; }
  void speak(double hz, double seconds) override { speakIntoMicrophone(hz, seconds); }
  void play(double hz, double seconds) override { playTone(L"", hz, seconds); }
  std::optional<std::string> withoutLoopbackCapture(const std::string& error) override {
    return wineWithoutLoopback(error);
  }
  bool quietPacketsAreFlagged() override { return true; }
  // Each stream thread has its own apartment, so a callback may ask the host like any other thread.
  bool callbacksMayAskTheHost() override { return true; }
  // The shell's UI thread is in a single-threaded apartment.
  std::shared_ptr<void> asUiThread() override {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_HRESULT_SUCCEEDED(hr);
    if (FAILED(hr)) return nullptr;
    return std::shared_ptr<void>(nullptr, [](void*) { CoUninitialize(); });
  }
};

class AudioHostWasapi : public ::testing::TestWithParam<audio_scenarios::Runnable> {};

TEST_P(AudioHostWasapi, Scenario) {
  WasapiSystem system;
  GetParam().body(system);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, AudioHostWasapi,
                         ::testing::ValuesIn(audio_scenarios::scenariosOn(audio_scenarios::System::Wasapi,
                                                                          {})),
                         audio_scenarios::nameOf);

}  // namespace
}  // namespace vocadra::platform
