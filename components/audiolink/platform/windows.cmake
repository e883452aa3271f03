# Winsock's side of platform/address.h and platform/udp.h, and the system's
# side of the private file read, the file replacement, the byte pipes and
# the error text. No component links it yet (the component builds for
# Linux only); tests/platform-windows' udp_check.exe and files_check.exe
# do, and the Linux build runs them under Wine.
add_library(audiolink_platform_windows STATIC
  ${CMAKE_CURRENT_LIST_DIR}/address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/byte_pipe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/error_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/file_replace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/file_security.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/private_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/udp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/wide_path.cpp
)
target_include_directories(audiolink_platform_windows PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(audiolink_platform_windows PUBLIC ws2_32 iphlpapi advapi32)
