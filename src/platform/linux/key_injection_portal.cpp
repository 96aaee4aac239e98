// Synthetic keys through the RemoteDesktop portal (org.freedesktop.portal.RemoteDesktop), for Wayland
// desktops without the virtual-keyboard protocol (GNOME 43+, KDE 5.27+).
//
// The desktop asks the user once whether this program may send keys. One session is opened when the
// injector is made, so that question comes at start rather than in the middle of a dictation, and kept
// for the life of the process. The portal hands out a restore token with a persistent session; it is
// kept in the program's data folder and offered at the next start, so the user is not asked again until
// they revoke it. Keys go as keysyms: the compositor finds the key for each in the layout in force, which
// is as close as the portal comes to the keymap the virtual keyboard uploads.
//
// Threads: the session is opened on a thread of its own; every call waits for that to end. Locks:
// `mutex_` guards the connection, the session and the main context all D-Bus work iterates.
#include <gio/gio.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/known_folders.h"
#include "platform/linux/session.h"
#include "platform/linux/utf8_decode.h"
#include "platform/linux/wayland_keymap.h"

namespace vocadra::platform {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t kKeyboard = 1;             // device types
constexpr std::uint32_t kPersistUntilRevoked = 2;  // persist_mode
// How long the user may take over the desktop's question.
constexpr auto kAnswerLimit = std::chrono::minutes(2);

std::optional<std::filesystem::path> tokenFile() {
  const auto folder = localAppDataFolder();
  if (!folder) return std::nullopt;
  return *folder / "ru.vocadra.app" / "remote-desktop-token";
}

std::string readToken() {
  const auto file = tokenFile();
  if (!file) return {};
  std::ifstream in(*file);
  std::string token;
  std::getline(in, token);
  return token;
}

void keepToken(const std::string& token) {
  const auto file = tokenFile();
  if (!file || token.empty()) return;
  std::error_code ignored;
  std::filesystem::create_directories(file->parent_path(), ignored);
  const auto temporary = file->string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << token << '\n';
    if (!out) return;
  }
  std::filesystem::rename(temporary, *file, ignored);
}

// The object path a request with `token` gets, as the portal documents it: the sender's unique name
// without its colon and with dots as underscores.
std::string requestPath(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

class PortalKeyInjector final : public KeyInjector {
 public:
  PortalKeyInjector() : context_(g_main_context_new()) {
    opener_ = std::thread([this] {
      std::lock_guard lock(mutex_);
      open();
    });
  }
  ~PortalKeyInjector() override {
    if (opener_.joinable()) opener_.join();
    std::lock_guard lock(mutex_);
    if (bus_ && !session_.empty())
      g_dbus_connection_call(bus_, kPortal, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                             nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    if (bus_) {
      g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_context_unref(context_);
  }

  void pasteChord(PasteKeys keys) override {
    std::vector<std::uint32_t> held;
    if (keys != PasteKeys::ShiftInsert) held.push_back(XKB_KEY_Control_L);
    if (keys != PasteKeys::CtrlV) held.push_back(XKB_KEY_Shift_L);
    std::vector<Stroke> strokes;
    for (const std::uint32_t sym : held) strokes.push_back({sym, true});
    const std::uint32_t main = keys == PasteKeys::ShiftInsert ? XKB_KEY_Insert : XKB_KEY_v;
    strokes.push_back({main, true});
    strokes.push_back({main, false});
    for (auto sym = held.rbegin(); sym != held.rend(); ++sym) strokes.push_back({*sym, false});
    send(strokes);
  }

  bool layoutHasV() override { return true; }  // the compositor finds the key for the keysym

  bool typeText(const std::string& text) override {
    std::vector<Stroke> strokes;
    for (const char32_t c : decodeUtf8(text)) {
      if (c == U'\r') continue;
      const std::uint32_t sym = keysymOfCharacter(c);
      strokes.push_back({sym, true});
      strokes.push_back({sym, false});
    }
    return send(strokes);
  }

  void menuMaskKey() override {}

 private:
  struct Stroke {
    std::uint32_t sym;
    bool down;
  };

  // The desktop may have ended the session without its notice having arrived yet: a session that turns
  // the first key down is opened again once.
  bool send(const std::vector<Stroke>& strokes) {
    std::lock_guard lock(mutex_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!ready()) return false;
      std::size_t sent = 0;
      while (sent < strokes.size() && keysym(strokes[sent].sym, strokes[sent].down)) ++sent;
      if (sent == strokes.size()) return true;
      if (sent > 0) return false;  // a chord half sent is not sent again
      session_.clear();
    }
    return false;
  }

  // Under mutex_: a session is open, opened now if the last one was closed.
  bool ready() {
    if (opener_.joinable() && opener_.get_id() != std::this_thread::get_id()) {
      // Only the first call waits for the opening started at construction.
      mutex_.unlock();
      opener_.join();
      mutex_.lock();
    }
    while (g_main_context_iteration(context_, FALSE)) {
    }
    if (session_.empty()) open();
    return !session_.empty();
  }

  bool keysym(std::uint32_t sym, bool down) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kPortal, kPortalPath, kRemoteDesktop, "NotifyKeyboardKeysym",
        g_variant_new("(oa{sv}iu)", session_.c_str(), nullptr, static_cast<gint32>(sym), down ? 1u : 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (reply) g_variant_unref(reply);
    if (error) {
      g_error_free(error);
      return false;
    }
    return true;
  }

  // A portal call that answers through a Request object; the Response's results, or nothing when the
  // call failed, the user said no or nobody answered in time.
  std::optional<GVariant*> request(const char* method, const std::string& token, GVariant* parameters) {
    struct Answer {
      bool arrived = false;
      std::uint32_t code = 2;
      GVariant* results = nullptr;
    } answer;
    const std::string path = requestPath(bus_, token);
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus_, kPortal, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* signal,
           gpointer data) {
          auto* a = static_cast<Answer*>(data);
          g_variant_get(signal, "(u@a{sv})", &a->code, &a->results);
          a->arrived = true;
        },
        &answer, nullptr);
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, kPortal, kPortalPath, kRemoteDesktop, method, parameters,
                                    G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply) g_variant_unref(reply);
    const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    while (!error && !answer.arrived && std::chrono::steady_clock::now() < deadline)
      g_main_context_iteration(context_, TRUE);
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    if (error) g_error_free(error);
    if (!answer.arrived || answer.code != 0) {
      if (answer.results) g_variant_unref(answer.results);
      return std::nullopt;
    }
    return answer.results;
  }

  GVariant* options(const std::string& token, std::initializer_list<std::pair<const char*, GVariant*>> more) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    for (const auto& [key, value] : more) g_variant_builder_add(&builder, "{sv}", key, value);
    return g_variant_builder_end(&builder);
  }

  // Under mutex_: CreateSession, SelectDevices (the keyboard, persistent, with the kept token) and Start.
  void open() {
    g_main_context_push_thread_default(context_);
    if (!bus_) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_) openSession();
    g_main_context_pop_thread_default(context_);
  }

  void openSession() {
    const std::string n = std::to_string(++requests_);
    const std::string sessionToken = "vocadra_session" + n;
    auto created = request(
        "CreateSession", "vocadra_create" + n,
        g_variant_new("(@a{sv})",
                      options("vocadra_create" + n,
                              {{"session_handle_token", g_variant_new_string(sessionToken.c_str())}})));
    if (!created) return;
    const char* handle = nullptr;
    std::string session;
    if (g_variant_lookup(*created, "session_handle", "&s", &handle)) session = handle;
    g_variant_unref(*created);
    if (session.empty()) return;

    const std::string kept = readToken();
    GVariant* select =
        kept.empty()
            ? options("vocadra_select" + n, {{"types", g_variant_new_uint32(kKeyboard)},
                                             {"persist_mode", g_variant_new_uint32(kPersistUntilRevoked)}})
            : options("vocadra_select" + n, {{"types", g_variant_new_uint32(kKeyboard)},
                                             {"persist_mode", g_variant_new_uint32(kPersistUntilRevoked)},
                                             {"restore_token", g_variant_new_string(kept.c_str())}});
    auto selected =
        request("SelectDevices", "vocadra_select" + n, g_variant_new("(o@a{sv})", session.c_str(), select));
    if (!selected) return;
    g_variant_unref(*selected);
    auto started =
        request("Start", "vocadra_start" + n,
                g_variant_new("(os@a{sv})", session.c_str(), "", options("vocadra_start" + n, {})));
    if (!started) return;
    std::uint32_t devices = 0;
    g_variant_lookup(*started, "devices", "u", &devices);
    // A token is good for one use: the one handed out now replaces the one offered.
    const char* token = nullptr;
    if (g_variant_lookup(*started, "restore_token", "&s", &token)) keepToken(token);
    g_variant_unref(*started);
    if (!(devices & kKeyboard)) return;
    session_ = session;
    g_dbus_connection_signal_subscribe(
        bus_, kPortal, "org.freedesktop.portal.Session", "Closed", session_.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer data) { static_cast<PortalKeyInjector*>(data)->session_.clear(); },
        this, nullptr);
  }

  std::mutex mutex_;
  GMainContext* context_;
  GDBusConnection* bus_ = nullptr;
  std::string session_;
  std::uint64_t requests_ = 0;
  std::thread opener_;
};

}  // namespace

// Whether the desktop's portal offers a RemoteDesktop keyboard.
bool portalOffersKeyboard() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", kRemoteDesktop, "AvailableDeviceTypes"),
                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool keyboard =
      g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) && (g_variant_get_uint32(value) & kKeyboard);
  g_variant_unref(value);
  g_variant_unref(reply);
  return keyboard;
}

std::unique_ptr<KeyInjector> makePortalKeyInjector() {
  return std::make_unique<PortalKeyInjector>();
}

}  // namespace vocadra::platform
