// The ready handshake: both ends send ready packets until each has an answer, and merge the
// remote's settings into their own.
#pragma once

#include <cstdint>
#include <string>

#include "packet/frame_assembler.h"
#include "packet/transmit_events.h"
#include "wire/ready_packet.h"

namespace tandro {

class Session;

inline constexpr uint32_t kHelloIntervalTicks = 91;
inline constexpr uint32_t kGiveUpTicks = 2184;
// The wait for the remote's ready packet, as the debug status line shows it.
inline constexpr uint16_t kWaitForRemote = 301;

class Handshake {
 public:
  explicit Handshake(Session& session) : s_(session) {}

  void send_ready(ReadyKind type);
  // Merges a sound hello or reply into our settings; says what the packet was, for the
  // dispatcher to record in TransmitEvents.
  ReadyOutcome handle_ready_packet(const Frame& frame);
  void wait_for_remote();

  // True when the remote has seen a ready packet of ours (bit 7 of its stored flags 1).
  bool remote_has_replied() const { return (remote.flags1 & kReadyIsReply) != 0; }

  ReadyPacket remote;  // the last ready packet received
  std::string remote_version;

 private:
  void merge_settings(const ReadyPacket& packet, uint8_t code);

  Session& s_;
};

}  // namespace tandro
