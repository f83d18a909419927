// Every setting of the program, in one record.
//
// Filled in three layers (built-in defaults, a configuration file, the command line, each
// overriding the one before); a few fields are later replaced by the values agreed with the
// remote in the ready handshake, by the start-up sequence, by the transmitter and by the
// keyboard. Flags are 0/1 bytes, numbers 16-bit signed unless a width is given. Text values
// are kept whole, whatever their length.
#pragma once

#include <cstdint>
#include <string>

namespace tandro {

struct Options {
  uint8_t allow_overwrite = 0;    // -O
  uint8_t block_uploads = 0;      // -NU
  uint8_t code_substitution = 1;  // -NC switches off
  uint8_t debug_level = 0;        // -D, each adds 1; Control-D cycles 0..3
  uint8_t direct_video = 1;       // -NV, -NF switch off
  uint8_t disable_16550 = 0;      // -N5
  uint8_t acks_disabled = 0;      // -A, -W0
  uint8_t np_mode = 1;            // -NP switches off
  uint8_t file_buffering = 1;     // -NB switches off
  uint8_t full_screen = 1;        // -NF switches off
  uint8_t keep_partial = 0;       // -K
  uint8_t minimal_blocks = 0;     // -NM
  uint8_t full_blocks = 0;        // -NM-: every block a 'D', also where minimal blocks are the default
  uint8_t offer_extensions = 1;   // -NE switches off: the plain wire, nothing offered
  uint8_t take_priority = 0;      // -!
  uint8_t carrier_check = 1;      // -C switches off
  uint8_t resume = 0;             // -R
  uint8_t keep_file_time = 1;     // -NT switches off
  uint8_t fixed_windows = 0;      // -T
  std::string log_path;           // -LF; default: the environment variable DSZLOG
  std::string dupelist_path;      // -NO
  std::string download_dir;       // -U; default: the current directory
  uint16_t block_size = 1024;     // -S, 2..4096
  uint16_t crc_bytes = 3;         // no option
  int16_t idle_method = 0;        // -I
  int16_t ack_window = 8;         // -W
  // -W was given, or a remote with priority imposed its window: the window is not fitted to
  // the round trip.
  uint8_t ack_window_fixed = 0;
  int16_t colour_border = 0x07;   // -CB
  int16_t colour_graph = 0x0E;    // -CG
  int16_t colour_main = 0x2F;     // -CM
  int16_t colour_title = 0x4F;    // -CT
  int16_t colour_window = 0x1F;   // -CW
  uint8_t cts_handshake = 1;      // -HC switches off
  uint8_t force_cts = 0;          // -FC
  uint8_t rts_handshake = 1;      // -HR switches off
  uint8_t slow_handshake = 0;     // -HS
  uint8_t xon_xoff = 1;           // -HX switches off
  int16_t port_number = 1;        // -P n: COM n
  uint8_t port_telnet = 0;        // -P n+telnet: COM n's line speaks telnet
  // -P followed by something other than a number names the device itself: a path, "stdio",
  // "fd:N", "tcp:HOST:PORT", "listen:[ADDR:]PORT" or "telnet:HOST:PORT", each perhaps with
  // "+telnet". Empty: COM `port_number`.
  std::string port_device;
  int16_t port_base = 0;          // -PB
  int16_t port_irq = 0;           // -PI
  int32_t open_speed = 0;         // -B; after opening, the speed the port reports
  int32_t effective_speed = 0;    // -E; 0 becomes the open speed at start-up
};

}  // namespace tandro
