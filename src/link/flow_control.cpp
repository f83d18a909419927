#include "link/flow_control.h"

#include "session.h"

namespace tandro {

void FlowControl::set_flow_control() {}
bool FlowControl::cts_present() { return true; }
void FlowControl::lower_rts() {}
void FlowControl::raise_rts() {}
void FlowControl::begin_disk_io(uint16_t) {}
void FlowControl::end_disk_io(uint16_t) {}

}  // namespace tandro
