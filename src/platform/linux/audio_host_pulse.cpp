// Audio devices, microphone streams and the loopback of the default playback device over PulseAudio (also
// what PipeWire serves to PulseAudio clients).
//
// Threads: the callers (any thread; the host is thread-safe), and the PulseAudio loop thread of the host, on
// which the data and error callbacks of input streams run. Locks: the client's mutex (only while connecting),
// then the loop lock (every libpulse call); callbacks already hold the loop lock and take nothing else.
// Callbacks must not call the host (those calls fail with a text rather than deadlock) nor destroy their own
// stream.

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/audio_host.h"
#include "platform/linux/pulse_connection.h"

namespace vocadra::platform {
namespace {

using pulse::PulseClient;
using pulse::PulseConnection;
using pulse::PulseLock;

using ConnectionResult = std::variant<std::shared_ptr<PulseConnection>, std::string>;

// Buffers of about this length reach the data callback: the period of a shared-mode stream on Windows, so the
// level meter moves at the same pace on both systems.
constexpr pa_usec_t kFragment = 10 * PA_USEC_PER_MSEC;
// What the server keeps for the loopback between next() calls before it drops audio; the recorder asks every
// few milliseconds, so this only matters when its thread stalls.
constexpr pa_usec_t kLoopbackBacklog = 2 * PA_USEC_PER_SEC;

// The format defaultInputFormat reports for a source. A PulseAudio client never sees the device's own
// encoding: it names the format it wants and the server converts. So the honest answer to "in which format
// does this device deliver" is the format we will ask for, chosen so that nothing audible is lost: 16-bit for
// sources of at most 16 bits, 32-bit float for anything wider (float holds 24-bit samples exactly; of 32-bit
// integers only the bits below any real converter's noise floor go). Reporting s24/s32 here would make the
// recorder refuse a microphone that records perfectly well.
std::optional<SampleFormat> deliveredFormat(pa_sample_format_t native) {
  switch (native) {
    case PA_SAMPLE_U8:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      return SampleFormat::I16;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return SampleFormat::F32;
    default:
      return std::nullopt;
  }
}

// How a requested sample format travels from the server. PulseAudio has no unsigned 16/32-bit and no signed
// 8-bit samples; those arrive in the sibling format and get their top bit flipped, which is exact.
struct WireFormat {
  pa_sample_format_t pulse = PA_SAMPLE_INVALID;
  bool flipSign = false;
};

std::optional<WireFormat> wireFormatFor(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8:
      return WireFormat{PA_SAMPLE_U8, false};
    case SampleFormat::I8:
      return WireFormat{PA_SAMPLE_U8, true};
    case SampleFormat::I16:
      return WireFormat{PA_SAMPLE_S16NE, false};
    case SampleFormat::U16:
      return WireFormat{PA_SAMPLE_S16NE, true};
    case SampleFormat::I32:
      return WireFormat{PA_SAMPLE_S32NE, false};
    case SampleFormat::U32:
      return WireFormat{PA_SAMPLE_S32NE, true};
    case SampleFormat::F32:
      return WireFormat{PA_SAMPLE_FLOAT32NE, false};
    default:
      return std::nullopt;
  }
}

template <typename T>
void flipTopBit(std::uint8_t* bytes, std::size_t count) {
  constexpr T kTop = T(1) << (sizeof(T) * 8 - 1);
  for (std::size_t i = 0; i < count; ++i) {
    T value;
    std::memcpy(&value, bytes + i * sizeof(T), sizeof(T));
    value ^= kTop;
    std::memcpy(bytes + i * sizeof(T), &value, sizeof(T));
  }
}

// ---- questions to the server (loop lock held) ----

struct SourceEntry {
  std::string name;
  std::string description;
  bool monitor = false;
  pa_sample_spec spec{};
};

AudioResult<std::vector<SourceEntry>> listSources(PulseConnection& connection) {
  std::vector<SourceEntry> sources;
  auto* op = pa_context_get_source_info_list(
      connection.context(),
      [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        if (eol != 0 || !info) return;
        static_cast<std::vector<SourceEntry>*>(userdata)->push_back(
            {info->name, info->description ? info->description : "",
             info->monitor_of_sink != PA_INVALID_INDEX, info->sample_spec});
      },
      &sources);
  if (!connection.await(op)) return connection.errorText();
  return sources;
}

struct ServerDefaults {
  std::string source;
  std::string sink;
};

AudioResult<ServerDefaults> serverDefaults(PulseConnection& connection) {
  std::optional<ServerDefaults> defaults;
  auto* op = pa_context_get_server_info(
      connection.context(),
      [](pa_context*, const pa_server_info* info, void* userdata) {
        if (!info) return;
        *static_cast<std::optional<ServerDefaults>*>(userdata) =
            ServerDefaults{info->default_source_name ? info->default_source_name : "",
                           info->default_sink_name ? info->default_sink_name : ""};
      },
      &defaults);
  if (!connection.await(op) || !defaults) return connection.errorText();
  return *defaults;
}

// ---- a record stream, shared by microphone streams and the loopback ----

class RecordStream {
 public:
  explicit RecordStream(std::shared_ptr<PulseConnection> connection) : connection_(std::move(connection)) {}

  // After this returns no callback of the stream runs any more, whichever thread called it.
  ~RecordStream() {
    if (!stream_) return;
    PulseLock lock(connection_->loop());
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  // The rest with the loop lock held.

  // Connects to the source and waits until the server has set the stream up. The stream stays bound to that
  // source: when it goes away the stream fails instead of being moved to some other device, because a
  // dictation silently continuing on another microphone, or a call's system side suddenly recording a
  // microphone, is worse than a reported failure.
  std::optional<std::string> connect(const char* name, const std::string& source, const pa_sample_spec& spec,
                                     const pa_channel_map& map, pa_usec_t backlog, bool corked,
                                     pa_stream_request_cb_t onRead, void* readData) {
    stream_ = pa_stream_new(connection_->context(), name, &spec, &map);
    if (!stream_) return connection_->errorText();
    spec_ = spec;
    pa_stream_set_state_callback(stream_, &RecordStream::stateChanged, this);
    if (onRead) pa_stream_set_read_callback(stream_, onRead, readData);
    pa_buffer_attr attr;
    attr.maxlength = backlog ? static_cast<std::uint32_t>(pa_usec_to_bytes(backlog, &spec)) : UINT32_MAX;
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &spec));
    attr.tlength = attr.prebuf = attr.minreq = UINT32_MAX;
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                                (corked ? PA_STREAM_START_CORKED : 0));
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) return connection_->errorText();
    const bool settled = connection_->waitFor([this] {
      const auto state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) return std::string("PulseAudio: the sound server did not set up the stream in time");
    if (failure_) return *failure_;
    return std::nullopt;
  }

  std::optional<std::string> setCorked(bool corked) {
    if (failure_) return *failure_;
    int success = 0;
    auto* op = pa_stream_cork(
        stream_, corked ? 1 : 0,
        [](pa_stream*, int ok, void* userdata) { *static_cast<int*>(userdata) = ok; }, &success);
    if (!connection_->await(op) || !success) return failure_ ? *failure_ : connection_->errorText();
    return std::nullopt;
  }

  // Called on the loop thread when the stream fails from now on (failures while connecting are returned by
  // connect instead).
  void onFailure(std::function<void(const std::string&)> handler) { failureHandler_ = std::move(handler); }

  pa_stream* get() const { return stream_; }
  const pa_sample_spec& spec() const { return spec_; }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  static void stateChanged(pa_stream* stream, void* userdata) {
    auto* self = static_cast<RecordStream*>(userdata);
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED && !self->failure_) {
      const int error = pa_context_errno(self->connection_->context());
      self->failure_ = error == PA_ERR_KILLED
                           ? std::string("PulseAudio: the device went away or the stream was ended")
                           : pulse::errorText(error);
      if (self->failureHandler_) self->failureHandler_(*self->failure_);
    }
    self->connection_->loop().signal();
  }

  std::shared_ptr<PulseConnection> connection_;
  pa_stream* stream_ = nullptr;
  pa_sample_spec spec_{};
  std::optional<std::string> failure_;
  std::function<void(const std::string&)> failureHandler_;
};

pa_channel_map defaultMap(std::uint8_t channels) {
  pa_channel_map map;
  pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_DEFAULT);
  return map;
}

// ---- microphone stream ----

class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::shared_ptr<PulseConnection> connection, WireFormat wire, AudioDataCallback onData,
                   AudioErrorCallback onError)
      : connection_(connection),
        wire_(wire),
        onData_(std::move(onData)),
        onError_(std::move(onError)),
        record_(std::move(connection)) {}

  // Takes the loop lock itself.
  std::optional<std::string> connect(const std::string& source, const pa_sample_spec& spec) {
    PulseLock lock(connection_->loop());
    if (auto error = record_.connect("Microphone", source, spec, defaultMap(spec.channels), 0, true,
                                     &PulseInputStream::readable, this)) {
      return error;
    }
    record_.onFailure([this](const std::string& error) {
      if (onError_) onError_(error);
    });
    return std::nullopt;
  }

  std::optional<std::string> start() override {
    PulseLock lock(connection_->loop());
    return record_.setCorked(false);
  }

 private:
  static void readable(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      self->deliver(data, bytes);
      pa_stream_drop(stream);
    }
  }

  void deliver(const void* data, std::size_t bytes) {
    const std::size_t sampleBytes = pa_sample_size(&record_.spec());
    // A hole in the record stream still took its time, so it is handed on as silence to keep durations true.
    if (!data || wire_.flipSign) {
      scratch_.resize(bytes);
      if (data)
        std::memcpy(scratch_.data(), data, bytes);
      else
        std::memset(scratch_.data(), record_.spec().format == PA_SAMPLE_U8 ? 0x80 : 0, bytes);
      if (wire_.flipSign) {
        if (sampleBytes == 1) flipTopBit<std::uint8_t>(scratch_.data(), bytes);
        if (sampleBytes == 2) flipTopBit<std::uint16_t>(scratch_.data(), bytes / 2);
        if (sampleBytes == 4) flipTopBit<std::uint32_t>(scratch_.data(), bytes / 4);
      }
      data = scratch_.data();
    }
    if (onData_) onData_(AudioBuffer{data, bytes / sampleBytes});
  }

  std::shared_ptr<PulseConnection> connection_;
  WireFormat wire_;
  AudioDataCallback onData_;
  AudioErrorCallback onError_;
  std::vector<std::uint8_t> scratch_;
  // Last, so it is torn down (and its callbacks stopped) before the members those callbacks use.
  RecordStream record_;
};

// ---- loopback of the default playback device ----

class PulseLoopback final : public LoopbackCapture {
 public:
  explicit PulseLoopback(std::shared_ptr<PulseClient> client) : client_(std::move(client)) {}

  AudioResult<MixFormat> open() override {
    auto connected = client_->connection();
    if (auto* error = std::get_if<std::string>(&connected)) return *error;
    connection_ = std::get<std::shared_ptr<PulseConnection>>(connected);
    PulseLock lock(connection_->loop());
    auto defaults = serverDefaults(*connection_);
    if (auto* error = std::get_if<std::string>(&defaults)) return *error;
    const std::string sink = std::get<ServerDefaults>(defaults).sink;
    if (sink.empty()) return std::string("PulseAudio: there is no default playback device");

    struct SinkFacts {
      std::string monitor;
      pa_sample_spec spec{};
      pa_channel_map map{};
    };
    std::optional<SinkFacts> facts;
    auto* op = pa_context_get_sink_info_by_name(
        connection_->context(), sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
          if (eol != 0 || !info) return;
          *static_cast<std::optional<SinkFacts>*>(userdata) =
              SinkFacts{info->monitor_source_name ? info->monitor_source_name : "", info->sample_spec,
                        info->channel_map};
        },
        &facts);
    if (!connection_->await(op) || !facts) return connection_->errorText();
    if (facts->monitor.empty()) return std::string("PulseAudio: the default playback device has no monitor");
    // What is played, at the device's own rate and channel layout, only converted to float: the recorder then
    // decodes one format whatever the hardware mixes in.
    monitor_ = facts->monitor;
    sink_ = sink;
    nextDefaultCheck_ = std::chrono::steady_clock::now() + kDefaultCheckEvery;
    spec_ = pa_sample_spec{PA_SAMPLE_FLOAT32NE, facts->spec.rate, facts->spec.channels};
    map_ = facts->map;
    return MixFormat{spec_.channels, spec_.rate, 32, true};
  }

  std::optional<std::string> start() override {
    if (!connection_ || monitor_.empty()) return std::string("PulseAudio: the loopback is not open");
    if (record_) return std::nullopt;
    auto record = std::make_unique<RecordStream>(connection_);
    {
      PulseLock lock(connection_->loop());
      if (auto error = record->connect("System audio", monitor_, spec_, map_, kLoopbackBacklog, false,
                                       nullptr, nullptr)) {
        return error;
      }
    }
    record_ = std::move(record);
    return std::nullopt;
  }

  AudioResult<std::optional<LoopbackPacket>> next() override {
    if (!record_) return std::string("PulseAudio: the loopback is not started");
    PulseLock lock(connection_->loop());
    if (record_->failure()) return *record_->failure();
    // What the user hears moved to another device (a headset plugged in): this capture has ended, and the
    // caller opens the loopback of the new default.
    if (const auto now = std::chrono::steady_clock::now(); now >= nextDefaultCheck_) {
      nextDefaultCheck_ = now + kDefaultCheckEvery;
      auto defaults = serverDefaults(*connection_);
      if (const auto* names = std::get_if<ServerDefaults>(&defaults);
          names && !names->sink.empty() && names->sink != sink_)
        return "PulseAudio: the default playback device is now " + names->sink;
    }
    pa_stream* stream = record_->get();
    if (pa_stream_readable_size(stream) == 0) return std::optional<LoopbackPacket>{};
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0) return connection_->errorText();
    if (bytes == 0) return std::optional<LoopbackPacket>{};
    LoopbackPacket packet;
    packet.frames = bytes / pa_frame_size(&spec_);
    packet.bytes.resize(bytes);
    // A hole: time passed with nothing recorded. Zeros as well as the flag, for readers that skip the flag.
    if (data)
      std::memcpy(packet.bytes.data(), data, bytes);
    else
      packet.silent = true;
    pa_stream_drop(stream);
    return std::optional<LoopbackPacket>{std::move(packet)};
  }

 private:
  std::shared_ptr<PulseClient> client_;
  // How often the loopback looks whether the default playback device is still the one it records.
  static constexpr std::chrono::milliseconds kDefaultCheckEvery{500};

  std::shared_ptr<PulseConnection> connection_;
  std::string sink_;
  std::string monitor_;
  std::chrono::steady_clock::time_point nextDefaultCheck_{};
  pa_sample_spec spec_{};
  pa_channel_map map_{};
  std::unique_ptr<RecordStream> record_;
};

// ---- the host ----

class PulseAudioHost final : public AudioHost {
 public:
  AudioResult<std::vector<AudioDevice>> inputDevices() override {
    auto connected = client_->connection();
    if (auto* error = std::get_if<std::string>(&connected)) return *error;
    auto& connection = *std::get<std::shared_ptr<PulseConnection>>(connected);
    PulseLock lock(connection.loop());
    auto sources = listSources(connection);
    if (auto* error = std::get_if<std::string>(&sources)) return *error;
    std::vector<AudioDevice> devices;
    for (auto& source : std::get<std::vector<SourceEntry>>(sources)) {
      if (!source.monitor) devices.push_back({std::move(source.name), std::move(source.description)});
    }
    return devices;
  }

  // The server's default source, unless it is the monitor of a playback device: PulseAudio makes a monitor
  // the default when there is no microphone at all, and dictating what the speakers play is not what anyone
  // asked for. Then the first real source stands in, the same device a user would see first in the list.
  std::optional<AudioDevice> defaultInputDevice() override {
    auto found = findDefaultInputDevice();
    if (auto* device = std::get_if<std::optional<AudioDevice>>(&found)) return *device;
    return std::nullopt;
  }

  AudioResult<std::optional<AudioDevice>> findDefaultInputDevice() override {
    auto connected = client_->connection();
    if (auto* error = std::get_if<std::string>(&connected)) return *error;
    auto& connection = *std::get<std::shared_ptr<PulseConnection>>(connected);
    PulseLock lock(connection.loop());
    auto defaults = serverDefaults(connection);
    if (auto* error = std::get_if<std::string>(&defaults); error && connection.unansweredAt())
      return *error;  // not worth a second wait
    auto sources = listSources(connection);
    if (auto* error = std::get_if<std::string>(&sources)) return *error;
    const auto& list = std::get<std::vector<SourceEntry>>(sources);
    const SourceEntry* chosen = nullptr;
    if (auto* names = std::get_if<ServerDefaults>(&defaults)) {
      for (const auto& source : list) {
        if (source.name == names->source && !source.monitor) chosen = &source;
      }
    }
    for (const auto& source : list) {
      if (!chosen && !source.monitor) chosen = &source;
    }
    if (!chosen) return std::optional<AudioDevice>{};
    return std::optional<AudioDevice>{AudioDevice{chosen->name, chosen->description}};
  }

  AudioResult<InputFormat> defaultInputFormat(const AudioDevice& device) override {
    auto connected = client_->connection();
    if (auto* error = std::get_if<std::string>(&connected)) return *error;
    auto& connection = *std::get<std::shared_ptr<PulseConnection>>(connected);
    PulseLock lock(connection.loop());
    std::optional<pa_sample_spec> spec;
    auto* op = pa_context_get_source_info_by_name(
        connection.context(), device.id.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
          if (eol == 0 && info) *static_cast<std::optional<pa_sample_spec>*>(userdata) = info->sample_spec;
        },
        &spec);
    if (!connection.await(op) || !spec) return connection.errorText();
    auto format = deliveredFormat(spec->format);
    if (!format) {
      return std::string("PulseAudio: unknown sample format ") + pa_sample_format_to_string(spec->format);
    }
    return InputFormat{spec->channels, spec->rate, *format};
  }

  AudioResult<std::unique_ptr<InputStream>> buildInputStream(const AudioDevice& device,
                                                             const InputFormat& format,
                                                             AudioDataCallback onData,
                                                             AudioErrorCallback onError) override {
    auto wire = wireFormatFor(format.format);
    if (!wire) {
      return std::string("PulseAudio cannot record ") + sampleFormatName(format.format) + " samples";
    }
    const pa_sample_spec spec{wire->pulse, format.sampleRate, static_cast<std::uint8_t>(format.channels)};
    if (format.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
      return "PulseAudio cannot record " + std::to_string(format.channels) + " channels at " +
             std::to_string(format.sampleRate) + " Hz";
    }
    auto connected = client_->connection();
    if (auto* error = std::get_if<std::string>(&connected)) return *error;
    auto stream = std::make_unique<PulseInputStream>(std::get<std::shared_ptr<PulseConnection>>(connected),
                                                     *wire, std::move(onData), std::move(onError));
    if (auto error = stream->connect(device.id, spec)) return *error;
    return std::unique_ptr<InputStream>(std::move(stream));
  }

  std::unique_ptr<LoopbackCapture> loopback() override { return std::make_unique<PulseLoopback>(client_); }

 private:
  std::shared_ptr<PulseClient> client_ = std::make_shared<PulseClient>();
};

}  // namespace

std::unique_ptr<AudioHost> makeAudioHost() {
  return std::make_unique<PulseAudioHost>();
}

}  // namespace vocadra::platform
