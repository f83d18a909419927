// The ready handshake: both ends send ready packets until each has an answer, and merge the
// remote's settings into their own.
#pragma once

#include <cstdint>
#include <string>

#include "packet/frame_assembler.h"
#include "wire/ready_packet.h"

namespace tandro {

class Session;

// What the last ready packet not yet acted on was.
enum ReadyKind : uint8_t {
  READY_NONE = 0,
  READY_HELLO = 1,
  READY_REPLY = 2,
  READY_RESUME_VERIFY = 3,
  READY_RESUME_FRESH = 4,
};

inline constexpr uint32_t kHelloIntervalTicks = 91;
inline constexpr uint32_t kGiveUpTicks = 2184;
// The wait for the remote's ready packet, as the debug status line shows it.
inline constexpr uint16_t kWaitForRemote = 301;

class Handshake {
 public:
  explicit Handshake(Session& session) : s_(session) {}

  void send_ready(ReadyKind type);
  void handle_ready_packet(const Frame& frame);
  void wait_for_remote();

  // True when the remote has seen a ready packet of ours (bit 7 of its stored flags 1).
  bool remote_has_replied() const { return (remote.flags1 & kReadyIsReply) != 0; }

  ReadyKind ready_kind = READY_NONE;
  ReadyPacket remote;  // the last ready packet received
  std::string remote_version;
  int32_t four_block_ms = 0;

 private:
  void merge_settings(const ReadyPacket& packet, uint8_t code);

  Session& s_;
};

}  // namespace tandro
