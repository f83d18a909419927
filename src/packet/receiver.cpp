#include "packet/receiver.h"

#include "session.h"

namespace tandro {

void PacketReceiver::poll_receive() {}
void PacketReceiver::dispatch_packet() {}
void PacketReceiver::receive_timeout() {}
void PacketReceiver::note_discard(uint8_t) {}

}  // namespace tandro
