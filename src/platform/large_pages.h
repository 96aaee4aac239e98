// A hint for buffers of hundreds of megabytes that are about to be filled once, front to back.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace vocadra::platform {

// Asks the system to back [data, data + bytes) with large pages where it can. Filling a fresh buffer of
// that size otherwise costs one page fault per 4 KiB, which was most of a long call's stop time (a one-hour
// WAV: about 0.6 s of 0.9 s on the test machine). Only the whole large pages inside the range are
// advised; where the system has no such hint, nothing happens.
inline void preferLargePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t from = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t to = (begin + bytes) & ~(kLargePage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

}  // namespace vocadra::platform
