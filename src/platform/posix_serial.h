// The serial driver over Linux descriptors: a tty (serial port, USB adapter, pty), standard
// input and output, an inherited descriptor, or a TCP connection (see line_device.h for the
// device words).
//
// The driver keeps two rings in user space: a 16 KiB transmit ring that `put` appends to
// without a system call, and a receive ring that `get` takes from. A pump moves bytes
// between the rings and the descriptors in large reads and writes whenever the driver is
// asked something that needs fresh data: `put` on a full ring (or one that has gathered a
// chunk), `get` and `rx_available` on an empty ring, `tx_pending`, and at every idle pass of
// the clock; tight per-byte loops are caught by a call count. Reading stops while the
// receive ring is full, so back-pressure reaches the kernel and, through flow control, the
// line. Writes survive EINTR, EAGAIN and short writes without losing a byte.
//
// A tty is put in raw 8N1 with CLOCAL; the flow mask maps to CRTSCTS (CTS/RTS bit), IXON
// (XON/XOFF obeyed on transmit) and IXOFF (sent on receive). DCD and CTS come from
// TIOCMGET, RTS goes through TIOCMBIS/TIOCMBIC; where those ioctls do not work (a pty), DCD
// and CTS read as present and RTS changes are ignored. Sockets and pipes have no line
// discipline: the flow mask, RTS and speed changes do nothing and the speed reads as 115200.
// Everything changed (terminal settings, file status flags, the exclusive-use lock) is put
// back by `close`, by the destructor, and by the crash rescue of signals.h.
//
// A line that speaks telnet (the +telnet forms) passes through a TelnetFilter between the
// descriptor and the rings: the rings hold plain data, the filter's own ring the encoded
// bytes and its answers, which count as pending output.
//
// Carrier loss is a hang-up in every form: DCD dropping, end of file, EIO (a pty whose
// other side closed), EPIPE or ECONNRESET, or SIGHUP. It latches: `status()` reports
// `hung_up` and no carrier from then on, the descriptors are no longer touched, `tx_pending` reads 0 and `put` takes (and
// drops) every byte, so that no sender waits for ever. A DCD drop alone latches only
// `carrier` false and leaves the line working: whether it matters is the program's choice
// (carrier checking).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <termios.h>

#include "platform/byte_ring.h"
#include "platform/idle_participant.h"
#include "platform/link_identity.h"
#include "platform/serial_driver.h"
#include "platform/telnet_filter.h"

namespace tandro {

class PosixSerialDriver final : public SerialDriver, public IdleParticipant {
 public:
  static constexpr uint32_t kTxRingBytes = 16384;
  static constexpr uint32_t kRxRingBytes = 65536;
  // Counts stay within 16 bits for the port layer above.
  static constexpr uint32_t kMaxCount = 65535;
  // The speed reported for sockets and pipes.
  static constexpr int32_t kSocketSpeedBps = 115200;

  explicit PosixSerialDriver(LinkIdentity& link);
  ~PosixSerialDriver() override;
  PosixSerialDriver(const PosixSerialDriver&) = delete;
  PosixSerialDriver& operator=(const PosixSerialDriver&) = delete;

  bool open(const std::string& device, std::string* reason) override;
  void close() override;
  // Any speed the tty takes, up to kMaxTtySpeedBps (tty_speed.h).
  bool set_speed(int32_t bps) override;
  std::string speed_error() const override { return speed_error_; }
  int32_t speed_bps() override;
  uint32_t rx_available() override;
  uint32_t tx_pending() override;
  bool put(uint8_t byte) override;
  size_t put_bytes(std::span<const uint8_t> bytes) override;
  size_t get_bytes(std::span<uint8_t> out) override;
  std::optional<uint8_t> get() override;
  ModemStatus status() override;
  void purge_output() override;
  void purge_input() override;
  void set_flow_mask(uint8_t mask) override;
  void set_rts(bool on) override;
  bool speaks_telnet() override { return telnet_ != nullptr; }
  bool paced_by_speed() override;

  void on_idle() override;
  bool take_progress() override;
  void add_poll_fds(std::vector<pollfd>& fds) override;

  bool is_open() const { return open_; }
  // Why the line hung up ("end of file", a system error, "SIGHUP", "carrier detect
  // dropped"); empty while it has not.
  const std::string& hangup_reason() const { return hangup_reason_; }

 private:
  // One descriptor of the link (reading and writing may use two).
  struct Side {
    int fd = -1;
    bool socket = false;
    bool tty = false;
    bool have_termios = false;
    termios original{};
    int original_flags = -1;  // restored when we changed them
    bool exclusive = false;
    int rescue = -1;
  };

  void adopt(int fd);
  void configure_tty(Side& side);
  void restore(Side& side);
  Side& reader() { return sides_[0]; }
  Side& writer() { return sides_[write_index_]; }
  Side* control();

  // What goes to the descriptor next: the transmit ring, or the telnet filter's ring
  // refilled from it.
  ByteRing& outgoing();
  bool output_queued() const;
  void pump();
  void flush_tx();
  void fill_rx();
  void check_signals();
  void refresh_modem();
  void hang_up(std::string reason);
  void final_flush();
  void linger_close(int fd);

  LinkIdentity& link_;
  ByteRing tx_{kTxRingBytes};
  ByteRing rx_{kRxRingBytes, kMaxCount};
  std::unique_ptr<TelnetFilter> telnet_;
  Side sides_[2];
  int side_count_ = 0;
  int write_index_ = 0;
  bool owned_ = false;
  bool open_ = false;
  bool hung_ = false;
  bool dcd_lost_ = false;
  bool dcd_ = true;
  bool cts_ = true;
  bool modem_ioctls_ = false;
  bool modem_stale_ = true;
  bool tx_blocked_ = false;
  bool progress_ = false;
  uint32_t calls_since_pump_ = 0;
  uint32_t hangups_at_open_ = 0;
  std::string hangup_reason_;
  std::string speed_error_;
};

}  // namespace tandro
