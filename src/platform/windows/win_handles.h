#pragma once

// Small owners for Win32 resources, so every early return gives back what was taken, and the system's
// error texts in the form the diagnostic log wants them.
#include <windows.h>

#include <cstring>
#include <string>
#include <utility>

#include "platform/windows/wide_text.h"

namespace vocadra::platform::windows {

// Owns one value of type T (a hook, a block of global memory, a handle) and hands it to Free when it goes.
// `Empty` is the value that owns nothing.
template <typename T, auto Free, T Empty = T{}>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T value) : value_(value) {}
  Owned(Owned&& other) noexcept : value_(std::exchange(other.value_, Empty)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(std::exchange(other.value_, Empty));
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  T get() const { return value_; }
  explicit operator bool() const { return value_ != Empty; }
  // Gives the value up, for calls that take ownership of it (SetClipboardData).
  T release() { return std::exchange(value_, Empty); }
  void reset(T value = Empty) {
    if (value_ != Empty) Free(value_);
    value_ = value;
  }

 private:
  T value_ = Empty;
};

using UniqueHook = Owned<HHOOK, &UnhookWindowsHookEx>;
using UniqueGlobal = Owned<HGLOBAL, &GlobalFree>;

// A global memory block locked for as long as this lives; data() is null when the lock failed.
template <typename T>
class GlobalView {
 public:
  explicit GlobalView(HGLOBAL memory)
      : memory_(memory), data_(memory ? static_cast<T*>(GlobalLock(memory)) : nullptr) {}
  GlobalView(const GlobalView&) = delete;
  GlobalView& operator=(const GlobalView&) = delete;
  ~GlobalView() {
    if (data_) GlobalUnlock(memory_);
  }

  T* data() const { return data_; }
  // Whole elements of T in the block.
  std::size_t size() const { return data_ ? GlobalSize(memory_) / sizeof(T) : 0; }

 private:
  HGLOBAL memory_;
  T* data_;
};

// Movable global memory holding a copy of `size` bytes (what the clipboard takes); empty when the system
// has no memory for it, with GetLastError telling why.
inline UniqueGlobal globalCopy(const void* bytes, std::size_t size) {
  UniqueGlobal memory(GlobalAlloc(GMEM_MOVEABLE, size ? size : 1));
  if (!memory) return memory;
  GlobalView<char> view(memory.get());
  if (!view.data()) return {};
  if (size) std::memcpy(view.data(), bytes, size);
  return memory;
}

// The system's text for an error code, as one line: "Access is denied. (error 5)".
inline std::string systemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer ? buffer : L"", length);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  const std::string number = "(error " + std::to_string(code) + ")";
  return text.empty() ? number : utf8FromWide(text) + " " + number;
}

}  // namespace vocadra::platform::windows
