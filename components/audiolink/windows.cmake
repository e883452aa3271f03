# The component's link core for Windows (32-bit, mingw-w64): the sources
# every system builds (sources.cmake) as audiolink_core, the library the
# Linux build calls by the same name, with Windows' side of what differs:
#   platform/             audiolink_platform_windows (platform/windows.cmake)
#   SRTP                  our own transform on CNG (security/srtp_context_transform.cpp,
#                         audiolink_srtp_cng), where Linux has libsrtp
#   voice processing      none (voice/echo_absent.cpp): no WebRTC audio
#                         processing or speexdsp for Windows here
#   devices               null and clocked only (devices/windows/): no
#                         sound system's devices or raw pipes
#   WAV files             our own reader and writer (devices/wav_own.h,
#                         devices/wav_riff.h), where Linux has libsndfile
#                         (which has no Windows build here)
# Not built yet: the COM object and its entry point (link_object.cpp,
# module.cpp). Opus is
# the pinned static libopus (cmake/opus-windows.cmake); without it there is
# no link core. docs/windows.md says what builds and why.
if(NOT TARGET linkctl_opus_windows)
  message(STATUS "AudioLink for Windows: no LINKCTL_OPUS_WINDOWS_DIR, so no link core")
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/sources.cmake)
add_library(audiolink_core STATIC
  ${AUDIOLINK_PORTABLE_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/devices/windows/system_devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices/windows/wav_own.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices/wav_own.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices/wav_riff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/security/srtp_context_transform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/echo_absent.cpp
)
target_include_directories(audiolink_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# windows.h without winsock.h, so that the platform's winsock2.h may come
# after the COM headers; Windows 7's interface, as the platform's.
target_compile_definitions(audiolink_core PUBLIC WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601)
target_link_libraries(audiolink_core PUBLIC linkctl_contract audiolink_platform_windows
                      audiolink_srtp_cng linkctl_opus_windows)
