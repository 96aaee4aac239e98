// Following the default playback device by the audio system's notification. The listener is driven
// directly with what the system may announce; the watch is registered with Wine's real device enumerator
// and hears the default change the way Wine's own audio settings change it: through the driver's registry
// values, which Wine's enumerator also reads for the default endpoint. (Wine has no loopback capture, so
// the loopback's own reaction to the announcement cannot run here.)
#include <mmdeviceapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/windows/com_ptr.h"
#include "platform/windows/wasapi_default_device.h"

namespace vocadra::platform::windows {
namespace {

bool signalled(HANDLE event, DWORD waitMs = 0) {
  return WaitForSingleObject(event, waitMs) == WAIT_OBJECT_0;
}

TEST(DefaultDeviceListener, CountsOnlyTheWatchedFlowAndRoleAndKeepsTheNewestId) {
  struct Announcement {
    EDataFlow flow;
    ERole role;
    const wchar_t* id;
  };
  struct Case {
    const char* what;
    std::vector<Announcement> announced;
    std::optional<std::wstring> change;  // what takeChange() then says; nothing: no signal either
  };
  const Case cases[] = {
      {"the default playback device for the console", {{eRender, eConsole, L"{speakers}"}}, L"{speakers}"},
      {"another role's default", {{eRender, eMultimedia, L"{a}"}, {eRender, eCommunications, L"{b}"}}, {}},
      {"the default capture device", {{eCapture, eConsole, L"{microphone}"}}, {}},
      {"no default playback device any more", {{eRender, eConsole, nullptr}}, L""},
      {"two changes before anyone looks",
       {{eRender, eConsole, L"{first}"},
        {eCapture, eConsole, L"{microphone}"},
        {eRender, eConsole, L"{second}"}},
       L"{second}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<DefaultDeviceListener> listener;
    *listener.put() = new DefaultDeviceListener(eRender, eConsole);
    ASSERT_TRUE(listener->changed());
    for (const auto& a : c.announced) EXPECT_EQ(listener->OnDefaultDeviceChanged(a.flow, a.role, a.id), S_OK);
    EXPECT_EQ(signalled(listener->changed()), c.change.has_value());
    EXPECT_FALSE(signalled(listener->changed())) << "one signal, however many changes";
    EXPECT_EQ(listener->takeChange(), c.change);
    EXPECT_EQ(listener->takeChange(), std::nullopt) << "a change is taken once";
  }
}

// ---- under Wine, against its device enumerator ----

bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Wine's audio settings for the PulseAudio driver, which serves the session's devices.
constexpr const wchar_t* kDriverKey = L"Software\\Wine\\Drivers\\winepulse.drv";

// Wine's audio settings: the default devices it offers ("DefaultOutput", "DefaultVoiceOutput", ...) are
// values of the driver's key, which Wine's notification thread waits on. The thread reads them when it
// starts and again whenever a value of the key changes (writing a value's own data again changes nothing),
// compares each with what it read before, and announces the ones that differ. The settings a test made are
// gone when this goes.
class WineAudioSettings {
 public:
  WineAudioSettings() {
    RegCreateKeyExW(HKEY_CURRENT_USER, kDriverKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_, nullptr);
  }
  ~WineAudioSettings() {
    if (!key_) return;
    for (const wchar_t* name : {L"DefaultOutput", L"DefaultVoiceOutput", kNudge}) RegDeleteValueW(key_, name);
    RegCloseKey(key_);
  }
  WineAudioSettings(const WineAudioSettings&) = delete;
  WineAudioSettings& operator=(const WineAudioSettings&) = delete;

  bool usable() const { return key_ != nullptr; }
  bool set(const wchar_t* name, const std::wstring& id) {
    return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(id.c_str()),
                          static_cast<DWORD>((id.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  void remove(const wchar_t* name) { RegDeleteValueW(key_, name); }
  // Has the thread read the settings again, for a change it was not waiting for when it was made.
  void nudge() {
    ++nudges_;
    RegSetValueExW(key_, kNudge, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&nudges_), sizeof nudges_);
  }

 private:
  static constexpr const wchar_t* kNudge = L"VocadraTestNudge";
  HKEY key_ = nullptr;
  DWORD nudges_ = 0;
};

// What `listener` heard next, nudging Wine's thread while it hears nothing.
std::optional<std::wstring> nextHeard(WineAudioSettings& settings, DefaultDeviceWatch& listener) {
  for (int i = 0; i < 50; ++i) {
    if (signalled(listener.changed(), 200)) return listener.takeChange();
    settings.nudge();
  }
  return std::nullopt;
}

std::vector<std::wstring> playbackIds(IMMDeviceEnumerator& devices) {
  std::vector<std::wstring> ids;
  ComPtr<IMMDeviceCollection> all;
  UINT count = 0;
  if (FAILED(devices.EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, all.put())) ||
      FAILED(all->GetCount(&count)))
    return ids;
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    CoTaskMem<wchar_t> id;
    if (SUCCEEDED(all->Item(i, device.put())) && SUCCEEDED(device->GetId(id.put())))
      ids.emplace_back(id.get());
  }
  return ids;
}

std::wstring defaultPlaybackId(IMMDeviceEnumerator& devices) {
  ComPtr<IMMDevice> device;
  CoTaskMem<wchar_t> id;
  if (FAILED(devices.GetDefaultAudioEndpoint(eRender, eConsole, device.put())) ||
      FAILED(device->GetId(id.put())))
    return {};
  return id.get();
}

TEST(DefaultDeviceWatch, HearsTheDefaultPlaybackDeviceChangeAndChangeBack) {
  if (!underWine()) GTEST_SKIP() << "only Wine's default device can be changed by a program";
  ComApartment com;
  ASSERT_TRUE(com.usable());
  ComPtr<IMMDeviceEnumerator> devices;
  ASSERT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                             devices.putVoid()),
            S_OK);
  const std::wstring before = defaultPlaybackId(*devices.get());
  ASSERT_FALSE(before.empty());
  std::wstring other;
  for (const auto& id : playbackIds(*devices.get()))
    if (id != before) other = id;
  ASSERT_FALSE(other.empty()) << "the session has more than one playback device";

  WineAudioSettings settings;
  ASSERT_TRUE(settings.usable());
  DefaultDeviceWatch watch(*devices.get(), eRender, eConsole);
  ASSERT_EQ(watch.result(), S_OK);
  EXPECT_EQ(watch.takeChange(), std::nullopt) << "nothing changed yet";

  // Calls' playback device first, which is not the watched default. Its listener also tells that Wine's
  // thread has read the settings once: until then a value set is not news to it, so the value alternates
  // until the listener hears one.
  {
    DefaultDeviceWatch calls(*devices.get(), eRender, eCommunications);
    ASSERT_EQ(calls.result(), S_OK);
    bool heard = false;
    for (int i = 0; i < 50 && !heard; ++i) {
      ASSERT_TRUE(settings.set(L"DefaultVoiceOutput", i % 2 ? before : other));
      heard = signalled(calls.changed(), 200);
    }
    ASSERT_TRUE(heard) << "Wine announced no change of the calls' playback device";
    settings.remove(L"DefaultVoiceOutput");
    EXPECT_EQ(nextHeard(settings, calls), before) << "back to the system's default, by its id";
    EXPECT_FALSE(signalled(watch.changed())) << "another role's default is not the watched one";
    EXPECT_EQ(watch.takeChange(), std::nullopt);
  }

  ASSERT_TRUE(settings.set(L"DefaultOutput", other));
  EXPECT_EQ(nextHeard(settings, watch), other) << "the new default";
  // The id announced is the one the enumerator now gives for the default, which is what the loopback
  // compares it with.
  EXPECT_EQ(defaultPlaybackId(*devices.get()), other);
  settings.remove(L"DefaultOutput");
  EXPECT_EQ(nextHeard(settings, watch), before) << "back to the system's default";
  EXPECT_EQ(defaultPlaybackId(*devices.get()), before);
}

}  // namespace
}  // namespace vocadra::platform::windows
