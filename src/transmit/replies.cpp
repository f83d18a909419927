#include "transmit/replies.h"

#include <algorithm>
#include <array>

#include "session.h"
#include "wire/reply.h"

namespace tandro {

void Replies::handle_ack(const Frame& frame) { handle_reply(ReplyKind::kAck, frame); }
void Replies::handle_nak(const Frame& frame) { handle_reply(ReplyKind::kNak, frame); }
void Replies::handle_seek(const Frame& frame) { handle_reply(ReplyKind::kSeek, frame); }

void Replies::handle_reply(ReplyKind kind, const Frame& frame) {
  static constexpr const char* kNames[] = {"ACK", "NAK", "SEEK"};
  const char* name = kNames[static_cast<size_t>(kind)];
  // Cleared first, so a payload cut short before the block field shows 0 as its number.
  std::array<uint8_t, kLongNakMax> area{};
  std::copy_n(frame.payload.begin(), std::min(frame.payload.size(), area.size()), area.begin());
  const Reply reply = Reply::decode(area.data());
  if (!frame.good()) {
    s_.status.begin_incoming_line();
    s_.screen.print("Bad %s CRC (%u)\r\n", name, reply.block);
    return;
  }
  const FileHeader& header = s_.outgoing.header;
  if (reply.file_number == header.file_number) {
    if (reply.block != 0 && reply.block <= header.block_count) record(kind, reply.block);
    return;
  }
  if (reply.file_number > header.file_number) {
    s_.status.begin_incoming_line();
    s_.screen.print("Bad %s batch %u %u (%u)\r\n", name, reply.file_number, header.file_number, reply.block);
    s_.incoming.request_restart(static_cast<int>(kind) + 1);
  }
}

void Replies::record(ReplyKind kind, uint16_t block) {
  switch (kind) {
    case ReplyKind::kAck:
      if (pending_ack == 0 || block > pending_ack) pending_ack = block;
      break;
    case ReplyKind::kNak:
      if (pending_nak == 0 || block < pending_nak) pending_nak = block;
      break;
    case ReplyKind::kSeek:
      if (pending_seek == 0 || block < pending_seek) pending_seek = block;
      break;
  }
}

}  // namespace tandro
