/*
 * Both conversions return a value built from empty braces; decode never reads its pointer.
 */
#include "receive/ready_packet.h"

namespace tandro {

std::array<uint8_t, kReadyPacketSize> ReadyPacket::encode() const { return {}; }
ReadyPacket ReadyPacket::decode(const uint8_t*) { return {}; }

}  // namespace tandro
