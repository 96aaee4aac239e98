# The client glue of the Wayland protocols the Linux platform speaks, made by wayland-scanner at build time:
# vocadra_wayland_protocols, with "<name>-client-protocol.h" on its include path.
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
if(NOT WAYLAND_SCANNER)
  message(FATAL_ERROR "wayland-scanner is missing (Debian: libwayland-dev)")
endif()

# Debian 12's wayland-protocols (1.31) predates ext-data-control and Debian has no wlr-protocols package;
# the wlr data-control description comes with the wayland-protocols Rust sources (librust-wayland-protocols-dev).
file(GLOB wlr_data_control_xml
  /usr/share/wlr-protocols/unstable/wlr-data-control-unstable-v1.xml
  /usr/share/cargo/registry/wayland-protocols-*/wlr-protocols/unstable/wlr-data-control-unstable-v1.xml)
if(NOT wlr_data_control_xml)
  message(FATAL_ERROR "wlr-data-control-unstable-v1.xml is missing (Debian: librust-wayland-protocols-dev)")
endif()
list(GET wlr_data_control_xml 0 wlr_data_control_xml)
get_filename_component(wlr_protocols_dir ${wlr_data_control_xml} DIRECTORY)
set(wlr_toplevels_xml ${wlr_protocols_dir}/wlr-foreign-toplevel-management-unstable-v1.xml)

set(wayland_glue_dir ${CMAKE_BINARY_DIR}/wayland-protocols)
file(MAKE_DIRECTORY ${wayland_glue_dir})
set(wayland_glue_sources)
foreach(xml IN ITEMS ${wlr_data_control_xml} ${wlr_toplevels_xml}
    ${PROJECT_SOURCE_DIR}/src/platform/linux/protocols/virtual-keyboard-unstable-v1.xml)
  get_filename_component(name ${xml} NAME_WE)
  add_custom_command(
    OUTPUT ${wayland_glue_dir}/${name}-client-protocol.h ${wayland_glue_dir}/${name}-protocol.c
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${wayland_glue_dir}/${name}-client-protocol.h
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${wayland_glue_dir}/${name}-protocol.c
    DEPENDS ${xml}
    VERBATIM)
  list(APPEND wayland_glue_sources ${wayland_glue_dir}/${name}-client-protocol.h
    ${wayland_glue_dir}/${name}-protocol.c)
endforeach()
add_library(vocadra_wayland_protocols STATIC ${wayland_glue_sources})
target_include_directories(vocadra_wayland_protocols PUBLIC ${wayland_glue_dir})
target_link_libraries(vocadra_wayland_protocols PUBLIC PkgConfig::WAYLAND_CLIENT)
set_target_properties(vocadra_wayland_protocols PROPERTIES POSITION_INDEPENDENT_CODE ON)
