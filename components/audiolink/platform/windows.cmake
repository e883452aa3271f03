# Windows' side of the platform headers: Winsock's of address.h and udp.h;
# the clocks, thread names, random bytes, regular files (and reads and
# writes at an offset) and name lookups;
# the private file read, the file replacement, the byte pipes, the error
# text and the wipe of key material. The component's Windows library links
# it (audiolink_core, windows.cmake beside the component's CMakeLists.txt);
# so do tests/platform-windows' udp_check.exe, platform_check.exe and
# files_check.exe, which the Linux build runs under Wine.
add_library(audiolink_platform_windows STATIC
  ${CMAKE_CURRENT_LIST_DIR}/address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/byte_pipe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/error_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/file_at.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/file_replace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/file_security.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/name_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/private_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/regular_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/system_random.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/system_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/thread_name.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/udp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/wide_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/wipe.cpp
)
target_include_directories(audiolink_platform_windows PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
# Compiled against Windows 7's interface: a later system's call can only
# come in through GetProcAddress, so that the import table holds nothing
# Windows 7 lacks.
target_compile_definitions(audiolink_platform_windows PRIVATE _WIN32_WINNT=0x0601)
# All system DLLs (bcrypt: the random bytes; advapi32: files' security).
target_link_libraries(audiolink_platform_windows PUBLIC ws2_32 iphlpapi bcrypt advapi32)
