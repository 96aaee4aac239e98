# The Windows implementations of the platform interfaces (plain Win32), and what they link. Read by
# src/platform only.
set(VOCADRA_PLATFORM_DIR ${PROJECT_SOURCE_DIR}/src/platform/windows)
set(VOCADRA_PLATFORM_FILES_SOURCES ${VOCADRA_PLATFORM_DIR}/files_windows.cpp)
file(GLOB VOCADRA_PLATFORM_SOURCES CONFIGURE_DEPENDS ${VOCADRA_PLATFORM_DIR}/*.cpp)
list(REMOVE_ITEM VOCADRA_PLATFORM_SOURCES ${VOCADRA_PLATFORM_FILES_SOURCES})
set(VOCADRA_PLATFORM_LIBRARIES)
# Only the file operations exist so far; the desktop facilities (keyboard hook, WASAPI, clipboard,
# Credential Manager, registry) come with the Windows layer.
message(FATAL_ERROR "The Windows platform layer is not written yet")
