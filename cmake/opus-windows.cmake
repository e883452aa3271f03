# Opus for the Windows build: the static libopus that scripts/opus-windows
# builds from its pinned source. Given that script's install directory
# (-DLINKCTL_OPUS_WINDOWS_DIR=build-opus-windows/install), the imported
# target linkctl_opus_windows links it, with <opus/opus.h> on the include
# path as on Linux.
set(LINKCTL_OPUS_WINDOWS_DIR "" CACHE PATH
    "The install directory of scripts/opus-windows: libopus for the Windows build")
if(NOT LINKCTL_OPUS_WINDOWS_DIR)
  return()
endif()
set(LINKCTL_OPUS_WINDOWS_LIBRARY ${LINKCTL_OPUS_WINDOWS_DIR}/lib/libopus.a)
if(NOT EXISTS ${LINKCTL_OPUS_WINDOWS_LIBRARY}
   OR NOT EXISTS ${LINKCTL_OPUS_WINDOWS_DIR}/include/opus/opus.h)
  message(FATAL_ERROR "LINKCTL_OPUS_WINDOWS_DIR (${LINKCTL_OPUS_WINDOWS_DIR}) holds no "
                      "lib/libopus.a and include/opus/opus.h: run scripts/opus-windows first")
endif()
add_library(linkctl_opus_windows STATIC IMPORTED GLOBAL)
set_target_properties(linkctl_opus_windows PROPERTIES
  IMPORTED_LOCATION ${LINKCTL_OPUS_WINDOWS_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${LINKCTL_OPUS_WINDOWS_DIR}/include)
