// Telnet on the line: the filter between a descriptor that speaks telnet and the serial
// driver's rings, so that everything above the driver sees the plain byte stream.
//
// What travels on a telnet connection (the network virtual terminal's grammar):
//   any byte but FFh               a data byte
//   FFh FFh                        the data byte FFh ("IAC IAC")
//   FFh FBh|FCh|FDh|FEh option     WILL, WONT, DO, DONT: option negotiation
//   FFh FAh option ... FFh F0h     subnegotiation (SB ... SE); FFh FFh inside stands for FFh
//   FFh F1h..F9h, and any other    NOP, data mark, break, interrupt, AYT, ... (one byte)
// Until BINARY is agreed for a direction, a CR on it is followed by NUL or LF: CR NUL means
// a lone CR.
//
// The filter wants BINARY both ways and SUPPRESS-GO-AHEAD both ways, and offers them as soon
// as the line opens, whichever end connected (offers that cross are answers). It refuses
// every other option (ECHO, LINEMODE, TERMINAL-TYPE, NAWS, ...) in both directions. The
// negotiation keeps the state of each option per direction, so a request that is already in
// force is not answered and two filters never loop.
//
// No data goes out until the peer has answered our offer of BINARY for what we send (or
// kHoldMs have passed without an answer): data sent before then would be in the virtual
// terminal's form, which many servers change (CR LF to CR, the eighth bit cut off), and a
// peer could not tell where its ends.
//
// Received bytes are decoded in place: data bytes stay, commands are taken out and answered,
// and a subnegotiation is skipped whole however long it is, so no command byte ever reaches
// the frame receiver. Outgoing data is encoded into the filter's line ring: FFh doubled, and
// CR sent as CR NUL while our BINARY is not agreed (a CR that arrives while the peer's BINARY
// is not agreed loses the NUL after it; CR LF stays CR LF). Answers go into the same ring
// between whole encoded bytes, so an FFh pair is never split by a command. A little of the
// ring is kept for answers; when even that is full (a peer that floods us with requests while
// it does not read), further answers are dropped.
#pragma once

#include <cstdint>
#include <span>

#include "platform/byte_ring.h"

namespace tandro {

class TelnetFilter {
 public:
  static constexpr uint8_t kIac = 0xFF;
  static constexpr uint8_t kDont = 0xFE;
  static constexpr uint8_t kDo = 0xFD;
  static constexpr uint8_t kWont = 0xFC;
  static constexpr uint8_t kWill = 0xFB;
  static constexpr uint8_t kSb = 0xFA;
  static constexpr uint8_t kSe = 0xF0;
  static constexpr uint8_t kOptBinary = 0;
  static constexpr uint8_t kOptSuppressGoAhead = 3;

  static constexpr uint32_t kLineRingBytes = 8192;
  // Room kept in the line ring for answers to negotiation.
  static constexpr uint32_t kAnswerReserve = 192;
  // How long data waits for the answer to our BINARY offer.
  static constexpr int64_t kHoldMs = 3000;

  // Queues our offers: WILL and DO for BINARY and SUPPRESS-GO-AHEAD.
  TelnetFilter();

  // Decodes `bytes`, as read from the line, in place; returns how many data bytes now stand
  // at its start (never more than its size). Answers are queued in the line ring.
  uint32_t decode(std::span<uint8_t> bytes);

  // Moves data from `data` into the line ring, encoded, as far as the ring has room, and
  // returns the line ring: what is to be written to the descriptor next. `now_ms` is a
  // monotonic time; the first call starts the wait for the answer to our offer.
  ByteRing& encode(ByteRing& data, int64_t now_ms);
  // Data is held back until our BINARY offer is answered (as of the last `encode`).
  bool holding() const { return holding_; }
  // Encoded bytes and answers not yet written.
  uint32_t line_pending() const { return line_.size(); }
  ByteRing& line() { return line_; }

  // BINARY agreed for what we send, and for what the peer sends.
  bool binary_out() const { return us_[kOptBinary] == State::kYes; }
  bool binary_in() const { return him_[kOptBinary] == State::kYes; }

 private:
  enum class State : uint8_t { kNo, kYes, kWantYes };
  enum class Step : uint8_t { kData, kIac, kOption, kSub, kSubIac };

  static bool wanted(uint8_t option) { return option == kOptBinary || option == kOptSuppressGoAhead; }
  void negotiate(uint8_t verb, uint8_t option);
  void answer(uint8_t verb, uint8_t option);
  // Handles the byte after an IAC; returns true when it is a data byte (FFh).
  bool command(uint8_t byte);

  ByteRing line_{kLineRingBytes};
  State us_[256] = {};   // options we perform (WILL/WONT from us)
  State him_[256] = {};  // options the peer performs (DO/DONT from us)
  Step step_ = Step::kData;
  uint8_t verb_ = 0;
  bool after_cr_ = false;
  bool holding_ = true;
  int64_t hold_until_ms_ = -1;
};

}  // namespace tandro
