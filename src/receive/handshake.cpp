#include "receive/handshake.h"

#include "session.h"

namespace tandro {

void Handshake::send_ready(ReadyKind) {}
void Handshake::handle_ready_packet(uint8_t) {}
void Handshake::wait_for_remote() {}
void Handshake::merge_settings(const ReadyPacket&, uint8_t) {}

}  // namespace tandro
