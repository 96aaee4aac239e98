#include "platform/linux/wayland_client.h"

#include <algorithm>
#include <cstring>

namespace vocadra::platform {

WaylandClient::WaylandClient() : display_(wl_display_connect(nullptr)) {
  if (!display_) return;
  static const wl_registry_listener listener{&WaylandClient::global, &WaylandClient::globalRemove};
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &listener, this);
  if (wl_display_roundtrip(display_) < 0) {
    wl_display_disconnect(display_);
    display_ = nullptr;
  }
}

WaylandClient::~WaylandClient() {
  if (!display_) return;
  if (virtualKeyboard_) zwp_virtual_keyboard_manager_v1_destroy(virtualKeyboard_);
  if (dataControl_) zwlr_data_control_manager_v1_destroy(dataControl_);
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

// The first seat is the one the desktop's keyboard and clipboard belong to; desktops with several seats
// are multi-user set-ups this program does not serve.
void WaylandClient::global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                           std::uint32_t version) {
  auto* self = static_cast<WaylandClient*>(data);
  if (!self->seat_ && std::strcmp(interface, wl_seat_interface.name) == 0) {
    self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (!self->dataControl_ &&
             std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
    // Version 2 adds the primary selection.
    self->dataControlVersion_ = std::min<std::uint32_t>(version, 2);
    self->dataControl_ = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, self->dataControlVersion_));
  } else if (!self->virtualKeyboard_ &&
             std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    self->virtualKeyboard_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}

}  // namespace vocadra::platform
