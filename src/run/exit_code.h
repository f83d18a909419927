// The exit code: the program's verdict for its caller, shared by every part that can raise
// it (the link watch, the transfer, the closing rules).
//
// The code is only ever raised, apart from two resets: opening the port starts it at 0, and
// the closing rules take back a remote's Control-X run that only ended a finished batch. A
// non-zero code stops the send loop, the list reader and the transmitter.
#pragma once

#include <cstdint>

namespace tandro {

inline constexpr int16_t kExitOk = 0;
inline constexpr int16_t kExitLocalAbort = 1;     // operator's Control-X, Control-C, SIGTERM
inline constexpr int16_t kExitCouldNotStart = 1;  // bad option, unusable -U or port
inline constexpr int16_t kExitRemoteAbort = 2;    // Control-X run from the remote
// The batch ran to its end, but some file in either direction did not move (refused,
// unreadable, incomplete) while others did.
inline constexpr int16_t kExitSomeNotMoved = 3;
inline constexpr int16_t kExitNothingMoved = 4;
inline constexpr int16_t kExitTimeout = 5;      // no remote, or too many time-outs
inline constexpr int16_t kExitCarrierLost = 10;
inline constexpr int16_t kExitCtsLockup = 11;
inline constexpr int16_t kExitUsageBreak = 99;  // Control-C at a pause of the usage screens

class ExitCode {
 public:
  int16_t value() const { return value_; }
  // value = max(value, code), signed.
  void raise(int16_t code) {
    if (value_ < code) value_ = code;
  }
  // The resets named above.
  void set(int16_t code) { value_ = code; }

 private:
  int16_t value_ = 0;
};

}  // namespace tandro
