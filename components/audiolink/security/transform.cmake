# Our own SRTP transform (security/srtp_transform.h), which names no
# platform: built for Linux, where it is proven against libsrtp on
# libnettle's primitives, and for Windows, on the system's CNG
# (security/srtp_cng.h).
add_library(audiolink_srtp_transform STATIC
  ${CMAKE_CURRENT_LIST_DIR}/srtp_replay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/srtp_transform.cpp
)
target_include_directories(audiolink_srtp_transform PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)

if(WIN32)
  add_library(audiolink_srtp_cng STATIC ${CMAKE_CURRENT_LIST_DIR}/srtp_cng.cpp)
  target_link_libraries(audiolink_srtp_cng PUBLIC audiolink_srtp_transform bcrypt)
endif()
