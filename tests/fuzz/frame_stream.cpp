// Raw line bytes into the packet receiver of a session that is receiving a file.
//
// Input: one configuration byte (block size, minimal blocks, ACKs, resume, overwrite, keep
// partial files, full screen or lines), then the bytes as they come off the line. Before
// them a valid header opens FUZZ.BIN (five and a half blocks), so data packets, VERIFY
// packets, end signals and noise all meet an open incoming file. After the stream the line
// falls silent long enough for a receive time-out, and the file is finished as at the end
// of a run.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_rig.h"

using tandro::fuzz::FuzzRig;
using tandro::fuzz::RigConfig;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzRig rig(RigConfig::from(data[0]));
  rig.send_header(rig.header("FUZZ.BIN", 1, 5));
  if (!rig.s().incoming.file_open()) tandro::fuzz::fail("the valid header was not accepted");
  rig.feed(data + 1, size - 1);
  rig.advance(401);
  rig.finish();
  rig.check();
  return 0;
}
