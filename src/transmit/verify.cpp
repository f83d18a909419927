#include "transmit/verify.h"

#include "session.h"

namespace tandro {

bool VerifySender::send_verify_batch(uint16_t first) {
  // TODO(crash recovery, sending side): build and send the VERIFY packet of the blocks from
  // `first`. Until then the transmitter goes on as if every block had been covered.
  (void)first;
  (void)s_;
  return true;
}

}  // namespace tandro
