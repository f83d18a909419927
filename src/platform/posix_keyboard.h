// The operator's keyboard: the controlling terminal, in raw input mode.
//
// The terminal is standard input when that is a terminal, else /dev/tty, and never the
// link: a terminal that is (or turns out to be, once the serial driver opens its device)
// the link is let go of at once and no keyboard is present. A program started in the
// background of its terminal has no keyboard either (touching the terminal would stop it). It is opened on first use, put
// into raw input mode (no echo, no line editing, no signals from Control-C or Control-Z,
// no XON/XOFF, CR left alone) with output processing kept, so the console's lines still
// end properly. Its settings are put back by `restore`, the destructor and the crash rescue.
//
// Bytes are read without blocking whenever the program asks and turned into PC key codes
// by KeyDecoder. A SIGTERM puts four Control-X keys (2D18h) in front of everything typed,
// so the program's own abort path runs; they are delivered even without a terminal.
// `present` is false when there is no terminal or its input has ended (and no Control-X is
// owed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <termios.h>

#include "platform/idle_participant.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/link_identity.h"

namespace tandro {

inline constexpr uint16_t kControlXKey = 0x2D18;
inline constexpr int kControlXPerTerminate = 4;

class PosixKeyboard final : public Keyboard, public IdleParticipant {
 public:
  // The operator's terminal, chosen as described above.
  explicit PosixKeyboard(LinkIdentity& link);
  // A named terminal device instead of the operator's own.
  PosixKeyboard(LinkIdentity& link, std::string terminal_path);
  ~PosixKeyboard() override;
  PosixKeyboard(const PosixKeyboard&) = delete;
  PosixKeyboard& operator=(const PosixKeyboard&) = delete;

  bool present() override;
  bool key_waiting() override;
  uint16_t read_key() override;

  // Puts the terminal back as it was found and stops reading it. Safe to call twice.
  void restore();

  void before_wait() override;
  void add_poll_fds(std::vector<pollfd>& fds) override;

 private:
  void open_terminal();
  void release();
  void read_input();
  void collect_terminate_keys();
  void on_link_set();

  LinkIdentity& link_;
  int listener_ = -1;
  std::string path_;  // empty: the operator's terminal
  bool tried_ = false;
  int fd_ = -1;
  bool owned_ = false;
  bool raw_ = false;
  bool ended_ = false;
  termios original_{};
  int rescue_ = -1;
  KeyDecoder decoder_;
  uint32_t terminates_seen_;
  int owed_control_x_ = 0;
};

}  // namespace tandro
