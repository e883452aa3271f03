# Winsock's side of platform/address.h and platform/udp.h. No component
# links it yet (the component builds for Linux only); the Windows build
# compiles it all the same, so that it keeps up with the headers it serves.
add_library(audiolink_platform_windows STATIC
  ${CMAKE_CURRENT_LIST_DIR}/windows/address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/udp.cpp
)
target_include_directories(audiolink_platform_windows PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(audiolink_platform_windows PUBLIC ws2_32 iphlpapi)
