#include "link/link_watch.h"

#include "session.h"

namespace tandro {

bool LinkWatch::carrier_lost() { return false; }
uint8_t LinkWatch::read_byte() { return 0x1B; }
void LinkWatch::wait_service(uint16_t) {}
void LinkWatch::show_debug_status(uint16_t) {}
void LinkWatch::abort_transmit() {}
void LinkWatch::give_up_idle_time() {}

}  // namespace tandro
