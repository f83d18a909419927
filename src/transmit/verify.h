// The sending side of crash recovery: VERIFY packets ('V') with the CRC-32 of every block of
// the current outgoing file, up to 100 blocks a packet, for a receiving end that already
// holds part of the file and asks for its copy to be checked (the payload's layout is in
// receive/recovery.h).
//
// The transmitter, while it awaits the remote's decision in verify mode, calls
// send_verify_batch once a pass with 1, 101, 201, ... until a call reports the end of the
// file. Each call announces its range ("Verify blocks %u", " to %u" when it covers more than
// one block, a progress dot every eight blocks), reads its blocks as whole records of the
// header's block size (the last one padded with zeros, which the CRC includes) into the
// data part of the transmit packet area, and sends one packet. A block that cannot be read
// ends the packet early and the verification with it. The coding state of the data packets
// is not touched.
#pragma once

#include <cstdint>

namespace tandro {

class BlockCoder;
class Outgoing;
class Screen;
class SendPath;
class StatusLines;

class VerifySender {
 public:
  // The parts the VERIFY sender uses.
  struct Parts {
    Outgoing& outgoing;  // the current header and the transmit file
    BlockCoder& coder;   // its packet area
    SendPath& framing;
    Screen& screen;
    StatusLines& status;
  };

  explicit VerifySender(const Parts& parts) : s_(parts) {}

  // Sends the VERIFY packet that covers blocks from `first` (1, 101, 201, ...). True when no
  // further packet is needed (this call reached the end of the file, or could not read a
  // block, or `first` is past the last block and nothing was sent), false when the packet
  // was full and more blocks follow.
  bool send_verify_batch(uint32_t first);

 private:
  Parts s_;
};

}  // namespace tandro
