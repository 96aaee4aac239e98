// Who uses a microphone or a camera now, on a Linux desktop:
// - a microphone: a PulseAudio (or PipeWire-pulse) client recording from a source that is not the monitor of
//   a playback device, named by its process binary, else its application name; streams that belong to the
//   server's own modules (no client) are plumbing, not programs;
// - a camera: a process holding a /dev/video* device open, found through /proc/<pid>/fd and named by its
//   executable (else its command name). Only the user's own processes can be looked at, which are the ones
//   that matter.
// Both are live uses, so no running-process list is needed to rule out programs that have ended.
// Walking every process's descriptors costs milliseconds, and the call detection asks every few seconds
// while cameras change hands rarely: an inotify watch on each camera node hears every open and close of
// it, so the walk runs only after one (or when the set of cameras changed) and the last answer stands in
// between. Where a node cannot be watched, every read walks.
//
// Threads: read() may be called from any thread; the PulseAudio exchange runs on the client's loop thread
// under its lock and is bounded by the connection's reply limit.
#include <pulse/pulseaudio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/device_use.h"
#include "platform/linux/device_use_linux.h"
#include "platform/linux/pulse_connection.h"

namespace vocadra::platform {
namespace {

namespace fs = std::filesystem;
using pulse::PulseConnection;
using pulse::PulseLock;

std::string property(pa_proplist* list, const char* key) {
  const char* value = list ? pa_proplist_gets(list, key) : nullptr;
  return value ? value : "";
}

struct Recording {
  std::uint32_t source = PA_INVALID_INDEX;
  std::string program;
};

struct PulseFacts {
  std::set<std::uint32_t> monitors;
  std::vector<Recording> recordings;
};

bool askServer(PulseConnection& connection, PulseFacts& facts) {
  auto* sources = pa_context_get_source_info_list(
      connection.context(),
      [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        if (eol == 0 && info && info->monitor_of_sink != PA_INVALID_INDEX)
          static_cast<PulseFacts*>(userdata)->monitors.insert(info->index);
      },
      &facts);
  if (!connection.await(sources)) return false;
  auto* outputs = pa_context_get_source_output_info_list(
      connection.context(),
      [](pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
        if (eol != 0 || !info || info->client == PA_INVALID_INDEX) return;
        std::string program = property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
        if (program.empty()) program = property(info->proplist, PA_PROP_APPLICATION_NAME);
        if (!program.empty())
          static_cast<PulseFacts*>(userdata)->recordings.push_back({info->source, program});
      },
      &facts);
  return connection.await(outputs);
}

void addMicrophoneUses(pulse::PulseClient& client, std::vector<DeviceUse>& uses) {
  auto opened = client.connection();
  auto* connection = std::get_if<std::shared_ptr<PulseConnection>>(&opened);
  if (!connection) return;
  PulseFacts facts;
  {
    PulseLock lock((*connection)->loop());
    if (!askServer(**connection, facts)) return;
  }
  for (auto& recording : facts.recordings)
    if (!facts.monitors.contains(recording.source))
      uses.push_back({CaptureDevice::Microphone, UserNaming::Program, std::move(recording.program)});
}

std::string programOfProcess(const fs::path& process) {
  std::error_code error;
  const fs::path exe = fs::read_symlink(process / "exe", error);
  if (!error && !exe.filename().empty()) {
    std::string name = exe.filename().string();
    // A program replaced on disk while running reads "name (deleted)".
    if (const auto mark = name.rfind(" (deleted)"); mark != std::string::npos && mark + 10 == name.size())
      name.resize(mark);
    return name;
  }
  std::ifstream comm(process / "comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

bool holdsCamera(const fs::path& process, const std::string& cameraPrefix) {
  std::error_code error;
  for (fs::directory_iterator fd(process / "fd", error), end; !error && fd != end; fd.increment(error)) {
    std::error_code linkError;
    const std::string target = fs::read_symlink(fd->path(), linkError).string();
    if (!linkError && target.starts_with(cameraPrefix)) return true;
  }
  return false;
}

std::vector<DeviceUse> cameraUses(const std::string& cameraPrefix) {
  std::vector<DeviceUse> uses;
  std::error_code error;
  for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const std::string pid = entry->path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid.front()))) continue;
    if (!holdsCamera(entry->path(), cameraPrefix)) continue;
    if (std::string name = programOfProcess(entry->path()); !name.empty())
      uses.push_back({CaptureDevice::Camera, UserNaming::Program, std::move(name)});
  }
  return uses;
}

// The camera nodes of a device folder and one inotify watch on each; says when their users may have changed.
class CameraWatch {
 public:
  explicit CameraWatch(fs::path devices)
      : devices_(std::move(devices)),
        inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        watching_(inotify_ >= 0) {}
  ~CameraWatch() {
    if (inotify_ >= 0) close(inotify_);
  }
  CameraWatch(const CameraWatch&) = delete;
  CameraWatch& operator=(const CameraWatch&) = delete;

  // Whether a camera was opened or closed since the last call (always true the first time, and whenever
  // it cannot be known).
  bool changed() {
    bool changed = first_ || !watching_;
    first_ = false;
    if (inotify_ >= 0) {
      alignas(inotify_event) char events[4096];
      while (read(inotify_, events, sizeof events) > 0) changed = true;
    }
    std::set<std::string> nodes;
    std::error_code error;
    for (fs::directory_iterator entry(devices_, error), end; !error && entry != end; entry.increment(error))
      if (entry->path().filename().string().starts_with("video")) nodes.insert(entry->path().string());
    if (nodes != nodes_) {
      changed = true;
      nodes_ = std::move(nodes);
      // A watch on a node that went away ends by itself; a node that came back gets a new one.
      watching_ = inotify_ >= 0;
      for (const auto& node : nodes_)
        if (inotify_ >= 0 && inotify_add_watch(inotify_, node.c_str(), IN_OPEN | IN_CLOSE) < 0)
          watching_ = false;
    }
    return changed;
  }

  bool any() const { return !nodes_.empty(); }

 private:
  fs::path devices_;
  int inotify_;
  std::set<std::string> nodes_;
  bool first_ = true;
  bool watching_;
};

class LinuxDeviceUseReader final : public DeviceUseReader {
 public:
  explicit LinuxDeviceUseReader(fs::path devices)
      : cameraPrefix_((devices / "video").string()), cameras_(std::move(devices)) {}

  DeviceUseSnapshot read() override {
    DeviceUseSnapshot snapshot;
    addMicrophoneUses(client_, snapshot.uses);
    std::lock_guard lock(camerasMutex_);
    // Without a camera node nobody can hold one: no walk at all.
    if (cameras_.changed())
      cameraUses_ = cameras_.any() ? cameraUses(cameraPrefix_) : std::vector<DeviceUse>{};
    snapshot.uses.insert(snapshot.uses.end(), cameraUses_.begin(), cameraUses_.end());
    return snapshot;
  }

 private:
  pulse::PulseClient client_;
  const std::string cameraPrefix_;
  std::mutex camerasMutex_;
  CameraWatch cameras_;
  std::vector<DeviceUse> cameraUses_;
};

}  // namespace

std::shared_ptr<DeviceUseReader> makeDeviceUseReader() {
  return makeDeviceUseReader("/dev");
}

std::shared_ptr<DeviceUseReader> makeDeviceUseReader(const std::filesystem::path& devices) {
  return std::make_shared<LinuxDeviceUseReader>(devices);
}

}  // namespace vocadra::platform
