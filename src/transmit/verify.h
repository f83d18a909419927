// The sending side of crash recovery: VERIFY packets ('V') with the CRC-32 of every block of
// the current outgoing file, up to 100 blocks a packet, for a receiving end that already
// holds part of the file and asks for its copy to be checked.
#pragma once

#include <cstdint>

namespace tandro {

class Session;

class VerifySender {
 public:
  explicit VerifySender(Session& session) : s_(session) {}

  // Sends the VERIFY packet that covers blocks from `first` (1, 101, 201, ...). True when no
  // further packet is needed (the end of the file is reached), false when more blocks
  // follow. For now no packet is built and the whole file counts as covered.
  bool send_verify_batch(uint16_t first);

 private:
  Session& s_;
};

}  // namespace tandro
