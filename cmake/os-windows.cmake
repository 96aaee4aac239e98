# The Windows implementations of the platform interfaces (plain Win32), and what they link. Read by
# src/platform only.
set(VOCADRA_PLATFORM_DIR ${PROJECT_SOURCE_DIR}/src/platform/windows)
set(VOCADRA_PLATFORM_FILES_SOURCES ${VOCADRA_PLATFORM_DIR}/files_windows.cpp)
file(GLOB VOCADRA_PLATFORM_SOURCES CONFIGURE_DEPENDS ${VOCADRA_PLATFORM_DIR}/*.cpp)
list(REMOVE_ITEM VOCADRA_PLATFORM_SOURCES ${VOCADRA_PLATFORM_FILES_SOURCES})
# Registry and Credential Manager (advapi32), windows, input and clipboard (user32), known folders
# (shell32, ole32), COM and WASAPI (ole32, uuid), the multimedia scheduler for audio threads (avrt).
set(VOCADRA_PLATFORM_LIBRARIES advapi32 user32 shell32 ole32 oleaut32 uuid avrt)
