#pragma once

#include <wayland-client.h>

#include <cstdint>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace vocadra::platform {

// A connection to the compositor of its own, with the globals this program uses bound on it (each null
// when the compositor does not offer it). Used by one thread at a time; a broken connection makes every
// later call on it fail rather than end the process.
class WaylandClient {
 public:
  WaylandClient();
  ~WaylandClient();
  WaylandClient(const WaylandClient&) = delete;
  WaylandClient& operator=(const WaylandClient&) = delete;

  bool connected() const { return display_ != nullptr; }
  wl_display* display() const { return display_; }
  wl_seat* seat() const { return seat_; }
  zwlr_data_control_manager_v1* dataControl() const { return dataControl_; }
  std::uint32_t dataControlVersion() const { return dataControlVersion_; }
  zwp_virtual_keyboard_manager_v1* virtualKeyboard() const { return virtualKeyboard_; }

 private:
  static void global(void* self, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version);
  static void globalRemove(void*, wl_registry*, std::uint32_t) {}

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* dataControl_ = nullptr;
  std::uint32_t dataControlVersion_ = 0;
  zwp_virtual_keyboard_manager_v1* virtualKeyboard_ = nullptr;
};

}  // namespace vocadra::platform
