# The component for Windows (32-bit, mingw-w64): linkctl-audiolink.dll, an
# in-process COM server (module/windows/) over audiolink_core, the library
# the Linux build calls by the same name: the sources every system builds
# (sources.cmake) with Windows' side of what differs:
#   platform/             audiolink_platform_windows (platform/windows.cmake)
#   SRTP                  our own transform on CNG (security/srtp_context_transform.cpp,
#                         audiolink_srtp_cng), where Linux has libsrtp
#   voice processing      none (voice/echo_absent.cpp): no WebRTC audio
#                         processing or speexdsp for Windows here
#   devices               null, WAV files and raw pipes (named pipes or
#                         regular files), and the system's endpoints
#                         through WASAPI (devices/windows/wasapi_device.h)
#   WAV files             our own reader and writer (devices/wav_own.h,
#                         devices/wav_riff.h), where Linux has libsndfile
#                         (which has no Windows build here)
# Opus is the pinned static libopus (cmake/opus-windows.cmake); without it there is
# no link core. docs/windows.md says what builds and why.
if(NOT TARGET linkctl_opus_windows)
  message(STATUS "AudioLink for Windows: no LINKCTL_OPUS_WINDOWS_DIR, so no link core")
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/sources.cmake)
add_library(audiolink_core STATIC
  ${AUDIOLINK_PORTABLE_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/devices/wasapi_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices/windows/system_devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices/windows/wasapi_device.cpp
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
# Float math in SSE2 registers, as on x86-64 and in the Windows libopus: the
# x87's wider registers would round the playout's and the voice path's
# figures otherwise than the Linux build, where the tests measure them.
# The component needs SSE2 anyway (its libopus does). A caller's thread
# may keep the stack only 4-byte aligned (32-bit Windows promises no
# more): a function that wants more realigns it on entry.
target_compile_options(audiolink_core PUBLIC -msse2 -mfpmath=sse -mstackrealign)
# ole32 for COM (WASAPI's enumerator and its memory).
target_link_libraries(audiolink_core PUBLIC linkctl_contract audiolink_platform_windows
                      audiolink_srtp_cng linkctl_opus_windows ole32)

# The DLL: its entry points exported undecorated (the .def file), linked
# statically so that it is one file importing only the system's DLLs.
add_library(linkctl-audiolink SHARED
  ${CMAKE_CURRENT_LIST_DIR}/module/windows/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module/windows/registration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module/windows/linkctl-audiolink.def
)
target_link_libraries(linkctl-audiolink PRIVATE audiolink_core ole32 oleaut32 uuid advapi32)
set_target_properties(linkctl-audiolink PROPERTIES PREFIX "")
