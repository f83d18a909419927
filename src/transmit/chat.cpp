#include "transmit/chat.h"

#include "session.h"

namespace tandro {

void Chat::chat_key(uint8_t) {}
void Chat::send_chat_if_due() {}
void Chat::handle_chat_packet() { s_.framing.receive_payload(nullptr, 0); }

}  // namespace tandro
