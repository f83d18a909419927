// The main sequence: start-up, the send loop, the closing wait, the end of the link, and the
// exit code that is the program's verdict for its caller.
//
// Receiving is not a phase of its own: every loop that waits on the line hands complete
// packets to their handlers, so incoming files are taken in while outgoing ones are sent.
// The exit code is only ever raised (apart from the resets of the closing rules), and a
// non-zero code stops the send loop, the list reader and the transmitter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/exit_code.h"

namespace tandro {

class Session;

// Receive time-outs of silence (400 ticks, about 22 s, each) in the closing wait that send
// our end of batch again (while a file comes in, the receive time-out's SEEK goes instead);
// the next one gives the remote up, about two minutes in all, as long as the start-up
// waits for a remote.
inline constexpr uint16_t kSilentClosingWaits = 5;

// A few words on what an exit code means, for the closing report.
const char* exit_code_meaning(int16_t code);

class MainSequence {
 public:
  explicit MainSequence(Session& session) : s_(session) {}

  // The whole run; returns the exit code.
  int16_t run(const std::vector<std::string>& words);

  // The closing, once our end of batch is out: the wait for the remote's, the Control-X
  // run, and the exit-code rules; returns the exit code.
  int16_t close_run();
  void final_service_loop();
  void close_link();


 private:
  void record_program_path(const std::vector<std::string>& words);
  bool remote_finished_normally();
  void report_to_caller();
  void pause_ms(uint32_t ms);

  Session& s_;
  // The closing wait found the carrier gone while it took in the remote's last bytes, and
  // the remote's end of batch was among them.
  bool hung_up_after_batch_ = false;
};

}  // namespace tandro
