# The Linux implementations of the platform interfaces, and what they link. Read by src/platform only.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
find_package(X11 REQUIRED)
include(${PROJECT_SOURCE_DIR}/cmake/wayland-protocols.cmake)

set(VOCADRA_PLATFORM_DIR ${PROJECT_SOURCE_DIR}/src/platform/linux)
# File operations alone, so the core needs no desktop library.
set(VOCADRA_PLATFORM_FILES_SOURCES ${VOCADRA_PLATFORM_DIR}/files_linux.cpp)
# Everything else: X11 or Wayland keys and clipboard (chosen at start from the session), the compositing
# manager's presence, PulseAudio, the Secret Service, XDG folders and desktop entries.
file(GLOB VOCADRA_PLATFORM_SOURCES CONFIGURE_DEPENDS ${VOCADRA_PLATFORM_DIR}/*.cpp)
list(REMOVE_ITEM VOCADRA_PLATFORM_SOURCES ${VOCADRA_PLATFORM_FILES_SOURCES})
set(VOCADRA_PLATFORM_LIBRARIES PkgConfig::LIBSECRET PkgConfig::LIBPULSE X11::X11 X11::Xtst X11::Xi X11::xkbfile
  X11::Xfixes vocadra_wayland_protocols PkgConfig::XKBCOMMON PkgConfig::GIO)
