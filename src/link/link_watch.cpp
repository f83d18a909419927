#include "link/link_watch.h"

#include <utility>

#include "link/com_port.h"
#include "link/tick_clock.h"

namespace tandro {

LinkWatch::LinkWatch(Options& options, ExitCode& exit_code, SerialDriver& serial, Clock& clock, Keyboard& keyboard,
                     ComPort& port, TickClock& ticks, LinkReports& reports, LinkWatchHooks hooks)
    : options_(options),
      exit_code_(exit_code),
      serial_(serial),
      clock_(clock),
      keyboard_(keyboard),
      port_(port),
      ticks_(ticks),
      reports_(reports),
      hooks_(std::move(hooks)) {}

bool LinkWatch::carrier_lost() {
  if (carrier_latch_) return true;
  const ModemStatus st = serial_.status();
  // A line that is gone (end of file, hang-up) is lost whatever -C says; -C only stops the
  // program from watching DCD.
  if (st.hung_up || (options_.carrier_check && !st.carrier)) carrier_latch_ = true;
  if (!carrier_latch_) return false;
  reports_.carrier_lost();
  exit_code_.raise(kExitCarrierLost);
  return true;
}

uint8_t LinkWatch::read_byte() {
  std::optional<uint8_t> got = serial_.get();
  while (!got) {
    while (port_.rx_available() == 0) {
      wait_service(103);
      if (carrier_lost()) return kEsc;
    }
    got = serial_.get();
  }
  const uint8_t byte = *got;
  note_received(byte);
  return byte;
}

void LinkWatch::note_received(uint8_t byte) {
  if (options_.debug_level > 2) reports_.byte_received(byte);
  if (byte == kControlX) {
    if (last_rx_byte_ == kControlX) {
      ++rx_cx_run_;
      if (rx_cx_run_ >= 4) {
        if (!remote_sent_control_x_run) {
          remote_sent_control_x_run = true;
          remote_closed_after_batch = hooks_.remote_batch_done();
        }
        exit_code_.raise(kExitRemoteAbort);
      }
    } else {
      rx_cx_run_ = 1;
    }
  }
  last_rx_byte_ = byte;
}

void LinkWatch::give_up_idle_time() {
  // Every method gives the processor away the same way here; the keyboard method also
  // serves a waiting key at once.
  clock_.idle();
  if (options_.idle_method == 1 && keyboard_.key_waiting()) service_deadline_ = 0;
}

void LinkWatch::wait_service(uint16_t wait_id) {
  give_up_idle_time();
  const uint32_t now = ticks_.ticks_now();
  if (now < service_deadline_) return;
  service_deadline_ = now + 2;

  if (options_.debug_level != 0) {
    reports_.begin_debug_status(options_.debug_level > 1);
    show_debug_status(wait_id);
  }
  if (exit_code_.value() == kExitRemoteAbort) abort_transmit();

  while (keyboard_.key_waiting()) {
    const uint16_t key = keyboard_.read_key();
    const uint8_t ch = key_char(key);
    if (ch == 0x00) {
      // Extended keys (cursor, function keys) do nothing.
    } else if (ch == kControlD) {
      options_.debug_level = static_cast<uint8_t>((options_.debug_level + 1) & 3);
      return;  // further keys wait for the next pass; the last key stays as it was
    } else if (ch == kControlX) {
      if (key == last_key_) {
        ++key_cx_run_;
        if (key_cx_run_ == 4) {
          key_cx_run_ = 1;
          operator_abort();
        }
      } else {
        key_cx_run_ = 1;
      }
    } else if (ch == kControlC) {
      // On Linux Control-C is how a person stops a program: the same abort as four
      // Control-X (a terminal in raw mode hands it over as a key, not as SIGINT).
      operator_abort();
    } else {
      hooks_.chat_key(ch);
    }
    last_key_ = key;
  }
}

void LinkWatch::operator_abort() {
  reports_.operator_abort();
  exit_code_.raise(kExitLocalAbort);
  abort_transmit();
  for (int i = 0; i < 7; ++i) hooks_.send_byte(kControlX);
}

void LinkWatch::show_debug_status(uint16_t wait_id) {
  reports_.debug_status(port_.tx_pending(), port_.rx_available(), hooks_.rx_held(), wait_id, exit_code_.value());
}

void LinkWatch::abort_transmit() {
  serial_.purge_output();
  hooks_.send_byte(kEsc);
  hooks_.send_byte(kEsc);
}

}  // namespace tandro
