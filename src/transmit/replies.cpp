/*
 * Turns an ACK, NAK or SEEK frame into a ReplyOutcome for the caller to act on. A frame that fails
 * its check is only reported; otherwise its file number, compared with the current outgoing
 * header's, decides which flags are set.
 */
#include "transmit/replies.h"

#include <algorithm>
#include <array>

#include "display/screen.h"
#include "display/status_lines.h"
#include "transmit/outgoing.h"
#include "wire/reply.h"

namespace tandro {

ReplyOutcome Replies::handle_ack(const Frame& frame) { return handle_reply(ReplyKind::kAck, frame); }
ReplyOutcome Replies::handle_nak(const Frame& frame) { return handle_reply(ReplyKind::kNak, frame); }
ReplyOutcome Replies::handle_seek(const Frame& frame) { return handle_reply(ReplyKind::kSeek, frame); }

ReplyOutcome Replies::handle_reply(ReplyKind kind, const Frame& frame) {
  static constexpr const char* kNames[] = {"ACK", "NAK", "SEEK"};
  const char* name = kNames[static_cast<size_t>(kind)];
  // Cleared first, so a payload cut short before the block field shows 0 as its number.
  std::array<uint8_t, kLongNakMax> area{};
  std::copy_n(frame.payload.begin(), std::min(frame.payload.size(), area.size()), area.begin());
  const FileHeader& header = s_.outgoing.header;
  // Replies for a wide file carry 32-bit block numbers (the frame's rule held them to 5 bytes).
  const Reply reply = Reply::decode(area.data(), header.wide);
  ReplyOutcome outcome;
  outcome.kind = kind;
  outcome.block = reply.block;
  if (!frame.good()) {
    s_.status.begin_incoming_line();
    s_.screen.print("Bad %s CRC (%u)\r\n", name, reply.block);
    return outcome;
  }
  if (reply.file_number == header.file_number) {
    // With 10 blocks, 1 to 10 are recorded; 0 and 11 are not.
    outcome.record = reply.block != 0 && reply.block <= header.block_count;
    // An empty file has no block to acknowledge, so an ACK of block 0 stands for its header.
    outcome.header_answered = kind == ReplyKind::kAck && reply.block == 0 && header.block_count == 0;
    return outcome;
  }
  if (reply.file_number > header.file_number) {
    s_.status.begin_incoming_line();
    s_.screen.print("Bad %s batch %u %u (%u)\r\n", name, reply.file_number, header.file_number, reply.block);
    outcome.ask_restart = true;
  } else {
    // A late SEEK is still flagged: while a resume decision is pending and no verification runs,
    // the transmitter announces the file again on it.
    outcome.earlier_seek = kind == ReplyKind::kSeek;
  }
  return outcome;
}

}  // namespace tandro
