# vocadra_library(<folder> [PUBLIC deps...] [PRIVATE deps...]): the static library vocadra_<folder> made of
# src/<folder>/*.cpp. Every library's headers are included by folder ("audio/wav.h"), so the one include
# root is src/.
function(vocadra_library folder)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  add_library(vocadra_${folder} STATIC ${sources})
  target_include_directories(vocadra_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vocadra_${folder} ${ARGN})
  target_compile_options(vocadra_${folder} PRIVATE -Wall -Wextra)
endfunction()
