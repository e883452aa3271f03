# The component's sources that build for every system: the COM object and
# its class factory (each system adds its own entry point, module/linux or
# module/windows), the link core (the object's state, the TX and RX paths,
# RTCP, options, stats, log, clock), the network, playout and session code,
# the clocked devices, raw pipes and the echo room, the voice path's entry
# points and gain. What differs per system is added beside them by each
# system's build: the platform folder's implementations, the SRTP contexts
# (libsrtp, or our own transform), the voice processing (WebRTC and
# speexdsp, or none), the sound system's devices (devices/system_devices.h)
# and WAV files (devices/wav_file.h).
set(AUDIOLINK_PORTABLE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_gap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_watch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/direction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fec_hint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link_object.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtcp_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtcp_reporters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rx_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tx_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tx_rtcp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module/class_factory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module/module_count.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices/audio_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices/clock_ppm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices/clocked_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices/echo_room.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices/raw_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices/raw_framing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/group.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/latch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/name_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/packet_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/rtcp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/rtcp_interval.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/rtcp_belief.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/rtcp_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/rtcp_route.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/rtp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/rx_vet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/socket_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/udp_socket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playout/jitter_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playout/latency_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playout/opus_fec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playout/playout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playout/resampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playout/transit_floor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playout/voice_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/security/sdp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/security/srtp_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/security/srtp_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/echo_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/gain.cpp
)
