#include "link/link_watch.h"

#include "session.h"

namespace tandro {

bool LinkWatch::carrier_lost() {
  if (carrier_latch_) return true;
  const ModemStatus st = s_.platform.serial.status();
  // A line that is gone (end of file, hang-up) is lost whatever -C says; -C only stops the
  // program from watching DCD.
  if (st.hung_up || (s_.options.carrier_check && !st.carrier)) carrier_latch_ = true;
  if (!carrier_latch_) return false;
  s_.status.begin_incoming_line();
  s_.screen.print("Carrier Lost!\r\n");
  s_.main.raise_exit_code(kExitCarrierLost);
  return true;
}

uint8_t LinkWatch::read_byte() {
  std::optional<uint8_t> got = s_.platform.serial.get();
  while (!got) {
    while (s_.port.rx_available() == 0) {
      wait_service(103);
      if (carrier_lost()) return kEsc;
    }
    got = s_.platform.serial.get();
  }
  const uint8_t byte = *got;
  if (s_.options.debug_level > 2) s_.screen.print("(%02x)", byte);
  if (byte == kControlX) {
    if (last_rx_byte_ == kControlX) {
      ++rx_cx_run_;
      if (rx_cx_run_ >= 4) {
        if (!remote_sent_control_x_run) {
          remote_sent_control_x_run = true;
          remote_closed_after_batch = s_.completion.remote_batch_done;
        }
        s_.main.raise_exit_code(kExitRemoteAbort);
      }
    } else {
      rx_cx_run_ = 1;
    }
  }
  last_rx_byte_ = byte;
  return byte;
}

void LinkWatch::give_up_idle_time() {
  // Every method gives the processor away the same way here; the keyboard method also
  // serves a waiting key at once.
  s_.platform.clock.idle();
  if (s_.options.idle_method == 1 && s_.platform.keyboard.key_waiting()) service_deadline_ = 0;
}

void LinkWatch::wait_service(uint16_t wait_id) {
  give_up_idle_time();
  const uint32_t now = s_.clock.ticks_now();
  if (now < service_deadline_) return;
  service_deadline_ = now + 2;

  if (s_.options.debug_level != 0) {
    s_.screen.select_top_window();
    s_.screen.put(s_.options.debug_level > 1 ? "\r\n" : "\r");
    show_debug_status(wait_id);
  }
  if (s_.main.exit_code == kExitRemoteAbort) abort_transmit();

  Keyboard& keyboard = s_.platform.keyboard;
  while (keyboard.key_waiting()) {
    const uint16_t key = keyboard.read_key();
    const uint8_t ch = key_char(key);
    if (ch == 0x00) {
      // Extended keys (cursor, function keys) do nothing.
    } else if (ch == kControlD) {
      s_.options.debug_level = static_cast<uint8_t>((s_.options.debug_level + 1) & 3);
      return;  // further keys wait for the next pass; the last key stays as it was
    } else if (ch == kControlX) {
      if (key == last_key_) {
        ++key_cx_run_;
        if (key_cx_run_ == 4) {
          s_.status.begin_incoming_line();
          s_.screen.print("Control-X abort!\r\n");
          s_.main.raise_exit_code(kExitLocalAbort);
          key_cx_run_ = 1;
          abort_transmit();
          for (int i = 0; i < 7; ++i) s_.framing.send_byte(kControlX);
        }
      } else {
        key_cx_run_ = 1;
      }
    } else {
      s_.chat.chat_key(ch);
    }
    last_key_ = key;
  }
}

void LinkWatch::show_debug_status(uint16_t wait_id) {
  s_.screen.print("(FOSSIL t:%d r:%d+%d i:%d c:%d) ", s_.port.tx_pending(), s_.port.rx_available(),
                  static_cast<int>(s_.receiver.pending()), wait_id, s_.main.exit_code);
  s_.screen.clear_to_eol();
}

void LinkWatch::abort_transmit() {
  s_.platform.serial.purge_output();
  s_.framing.send_byte(kEsc);
  s_.framing.send_byte(kEsc);
}

}  // namespace tandro
