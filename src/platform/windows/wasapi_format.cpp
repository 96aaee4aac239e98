#include "platform/windows/wasapi_format.h"

#include <cstdio>
#include <string_view>

#include "platform/windows/wide_text.h"

namespace vocadra::platform::windows {
namespace {

// KSDATAFORMAT_SUBTYPE_PCM and KSDATAFORMAT_SUBTYPE_IEEE_FLOAT; both differ only in their first field.
constexpr GUID kSubtypePcm{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kSubtypeFloat{0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

}  // namespace

std::string hresultText(HRESULT hr) {
  struct Known {
    HRESULT code;
    const char* name;
    const char* text;
  };
  static const Known kKnown[] = {
      {AUDCLNT_E_DEVICE_INVALIDATED, "AUDCLNT_E_DEVICE_INVALIDATED", "the device went away"},
      {AUDCLNT_E_DEVICE_IN_USE, "AUDCLNT_E_DEVICE_IN_USE", "another program holds the device exclusively"},
      {AUDCLNT_E_UNSUPPORTED_FORMAT, "AUDCLNT_E_UNSUPPORTED_FORMAT", "the device does not take this format"},
      {AUDCLNT_E_WRONG_ENDPOINT_TYPE, "AUDCLNT_E_WRONG_ENDPOINT_TYPE",
       "the device is not of the kind this needs"},
      {AUDCLNT_E_SERVICE_NOT_RUNNING, "AUDCLNT_E_SERVICE_NOT_RUNNING",
       "the Windows audio service is not running"},
      {AUDCLNT_E_ENDPOINT_CREATE_FAILED, "AUDCLNT_E_ENDPOINT_CREATE_FAILED",
       "the audio system could not set up the device"},
      {AUDCLNT_E_RESOURCES_INVALIDATED, "AUDCLNT_E_RESOURCES_INVALIDATED",
       "the audio system took the stream's resources back"},
      {AUDCLNT_E_CPUUSAGE_EXCEEDED, "AUDCLNT_E_CPUUSAGE_EXCEEDED",
       "the audio system ran out of processor time"},
      {AUDCLNT_E_BUFFER_SIZE_ERROR, "AUDCLNT_E_BUFFER_SIZE_ERROR", "the device refused the buffer size"},
      {AUDCLNT_E_INVALID_STREAM_FLAG, "AUDCLNT_E_INVALID_STREAM_FLAG",
       "the device refused the stream's flags"},
      {AUDCLNT_E_NOT_INITIALIZED, "AUDCLNT_E_NOT_INITIALIZED", "the stream is not set up"},
      {HRESULT_FROM_WIN32(ERROR_NOT_FOUND), "E_NOTFOUND", "no such device"},
      {E_ACCESSDENIED, "E_ACCESSDENIED", "access is denied"},
  };
  for (const auto& known : kKnown) {
    if (known.code == hr) return std::string(known.text) + " (" + known.name + ", " + hex(hr) + ")";
  }
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length ? utf8FromWide(std::wstring_view(buffer, length)) : "";
  LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "error " + hex(hr) : text + " (" + hex(hr) + ")";
}

std::string failure(const std::string& what, HRESULT hr) {
  return "WASAPI: " + what + ": " + hresultText(hr);
}

SampleKind kindOf(const WAVEFORMATEX& format) {
  SampleKind kind;
  kind.bits = format.wBitsPerSample;
  if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) kind.isFloat = true;
  if (format.wFormatTag == WAVE_FORMAT_PCM) kind.isPcm = true;
  if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22) {
    const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
    kind.isFloat = extensible.SubFormat.Data1 == kSubtypeFloat.Data1;
    kind.isPcm = extensible.SubFormat.Data1 == kSubtypePcm.Data1;
  }
  return kind;
}

std::optional<SampleFormat> sampleFormatOf(const WAVEFORMATEX& format) {
  const SampleKind kind = kindOf(format);
  if (kind.isFloat && kind.bits == 32) return SampleFormat::F32;
  if (kind.isFloat && kind.bits == 64) return SampleFormat::F64;
  if (kind.isPcm && kind.bits == 8) return SampleFormat::U8;
  if (kind.isPcm && kind.bits == 16) return SampleFormat::I16;
  if (kind.isPcm && kind.bits == 32) return SampleFormat::I32;
  if (kind.isPcm && kind.bits == 64) return SampleFormat::I64;
  return std::nullopt;
}

std::string describe(const WAVEFORMATEX& format) {
  const SampleKind kind = kindOf(format);
  return std::to_string(format.wBitsPerSample) + "-bit " +
         (kind.isFloat ? "float"
          : kind.isPcm ? "integer"
                       : "format " + std::to_string(format.wFormatTag));
}

std::optional<WireFormat> wireFormatFor(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8:
      return WireFormat{false, 8, false};
    case SampleFormat::I8:
      return WireFormat{false, 8, true};
    case SampleFormat::I16:
      return WireFormat{false, 16, false};
    case SampleFormat::U16:
      return WireFormat{false, 16, true};
    case SampleFormat::I32:
      return WireFormat{false, 32, false};
    case SampleFormat::U32:
      return WireFormat{false, 32, true};
    case SampleFormat::F32:
      return WireFormat{true, 32, false};
    case SampleFormat::F64:
      return WireFormat{true, 64, false};
    default:
      return std::nullopt;
  }
}

DWORD standardChannelMask(unsigned channels) {
  switch (channels) {
    case 1:
      return SPEAKER_FRONT_CENTER;
    case 2:
      return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    case 4:
      return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    case 6:
      return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
             SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    case 8:
      return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
             SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT | SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
    default:
      return 0;
  }
}

WAVEFORMATEXTENSIBLE waveFormat(const InputFormat& format, const WireFormat& wire, const WAVEFORMATEX& mix) {
  WAVEFORMATEXTENSIBLE wave{};
  wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wave.Format.nChannels = format.channels;
  wave.Format.nSamplesPerSec = format.sampleRate;
  wave.Format.wBitsPerSample = static_cast<WORD>(wire.bits);
  wave.Format.nBlockAlign = static_cast<WORD>(format.channels * wire.bits / 8);
  wave.Format.nAvgBytesPerSec = format.sampleRate * wave.Format.nBlockAlign;
  wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  wave.Samples.wValidBitsPerSample = static_cast<WORD>(wire.bits);
  // The device's own speaker layout when the channel count is its own, so nothing gets remixed.
  wave.dwChannelMask = standardChannelMask(format.channels);
  if (mix.wFormatTag == WAVE_FORMAT_EXTENSIBLE && mix.cbSize >= 22 && mix.nChannels == format.channels)
    wave.dwChannelMask = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(mix).dwChannelMask;
  wave.SubFormat = wire.isFloat ? kSubtypeFloat : kSubtypePcm;
  return wave;
}

bool sameAsMix(const InputFormat& format, const WireFormat& wire, const WAVEFORMATEX& mix) {
  const SampleKind kind = kindOf(mix);
  return mix.nChannels == format.channels && mix.nSamplesPerSec == format.sampleRate &&
         kind.isFloat == wire.isFloat && (kind.isFloat || kind.isPcm) && kind.bits == wire.bits;
}

}  // namespace vocadra::platform::windows
