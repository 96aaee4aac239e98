// The focused window on Wayland, from the wlr foreign-toplevel protocol (sway, Hyprland, river): the
// application id of the toplevel in the "activated" state, as both halves of the answer, so the paste
// rules find the terminals by the names they give themselves ("foot", "Alacritty", "org.gnome.Console").
// Compositors without the protocol (GNOME, KDE) tell nothing, and every window is an ordinary one.
#include <wayland-client.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/session.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace vocadra::platform {
namespace {

constexpr std::uint32_t kActivated = ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;

struct Toplevel {
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  std::string appId;
  bool activated = false;
};

struct Listing {
  zwlr_foreign_toplevel_manager_v1* manager = nullptr;
  std::vector<Toplevel*> toplevels;
};

void onTitle(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void onAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* id) {
  static_cast<Toplevel*>(data)->appId = id;
}
void onOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void onState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
  auto* t = static_cast<Toplevel*>(data);
  t->activated = false;
  const auto* state = static_cast<const std::uint32_t*>(states->data);
  for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i)
    if (state[i] == kActivated) t->activated = true;
}
void onDone(void*, zwlr_foreign_toplevel_handle_v1*) {}
void onClosed(void* data, zwlr_foreign_toplevel_handle_v1*) {
  static_cast<Toplevel*>(data)->activated = false;
}
void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

const zwlr_foreign_toplevel_handle_v1_listener kToplevelListener{onTitle, onAppId, onOutput, onOutput,
                                                                 onState, onDone,  onClosed, onParent};

void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
  auto* toplevel = new Toplevel{handle, {}, false};
  static_cast<Listing*>(data)->toplevels.push_back(toplevel);
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevelListener, toplevel);
}
void onFinished(void*, zwlr_foreign_toplevel_manager_v1*) {}
const zwlr_foreign_toplevel_manager_v1_listener kManagerListener{onToplevel, onFinished};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
  auto* listing = static_cast<Listing*>(data);
  if (listing->manager || std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) != 0)
    return;
  listing->manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
      registry, name, &zwlr_foreign_toplevel_manager_v1_interface, version < 3 ? version : 3));
  zwlr_foreign_toplevel_manager_v1_add_listener(listing->manager, &kManagerListener, listing);
}
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

}  // namespace

FocusedWindow waylandFocusedWindow() {
  FocusedWindow out;
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return out;
  Listing listing;
  static const wl_registry_listener registryListener{onGlobal, onGlobalRemove};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, &listing);
  // The globals, then the toplevels, then their application ids and states.
  for (int i = 0; i < 3 && wl_display_roundtrip(display) >= 0; ++i) {
  }
  for (const Toplevel* t : listing.toplevels)
    if (t->activated) out.instance = out.windowClass = t->appId;
  for (Toplevel* t : listing.toplevels) {
    zwlr_foreign_toplevel_handle_v1_destroy(t->handle);
    delete t;
  }
  if (listing.manager) zwlr_foreign_toplevel_manager_v1_stop(listing.manager);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return out;
}

}  // namespace vocadra::platform
