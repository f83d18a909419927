// The brackets around every disk access: a file tells them before it touches the disk and
// again after, so that whoever holds the line (the flow control, which stops the remote
// while the disk is busy) can act. Brackets nest; the number names the access for the
// debug status line.
#pragma once

#include <cstdint>

namespace tandro {

class DiskBrackets {
 public:
  virtual ~DiskBrackets() = default;
  virtual void begin_disk_io(uint16_t number) = 0;
  virtual void end_disk_io(uint16_t number) = 0;
};

}  // namespace tandro
