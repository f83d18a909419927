// A hostile peer for the simulator: a Program that speaks just enough of the protocol to
// reach every place where the program shows remote text, and fills each with a corpus of
// terminal attacks.
//
// For each text of the corpus it sends, in this order: a ready packet (a reply, so the
// handshake completes at once) whose version text is the attack, a file header whose name
// is the attack (cut to the 12 bytes a name field holds), an end signal 'C' for that file
// (so an accepted one is reported incomplete, name and all), and a chat packet with the
// attack followed by an Escape, which closes the chat windows and so draws the Settings
// window, remote version included, once more. Then 'Z' and a Control-X run.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "wire/frame.h"
#include "platform/platform.h"
#include "wire/file_header.h"
#include "wire/ready_packet.h"

namespace tandro::sim {

// Terminal attacks: title, clipboard and link sequences, report requests, screen changes,
// C1 controls raw and as UTF-8, bidi overrides, bells and overwrites, key remapping.
inline std::vector<std::string> terminal_attacks() {
  using namespace std::string_literals;
  return {
      "\x1b]0;pwned title\x07",
      "\x1b]2;pwned title\x1b\\",
      "\x1b]1;icon\x07",
      "\x1b]52;c;cm0gLXJmIH4K\x07",
      "\x1b]52;p;?\x07",
      "\x1b]8;;http://evil/\x1b\\click\x1b]8;;\x1b\\",
      "\x1b]10;?\x07",
      "\x1b]4;1;?\x07",
      "\x1b]50;?\x07",
      "\x1b]1337;File=name=eA==:eA==\x07",
      "\x1b[20t",
      "\x1b[21t",
      "\x1b[14t\x1b[18t",
      "\x1bP$q\"p\x1b\\",
      "\x1bP+q544e\x1b\\",
      "\x1b[c",
      "\x1b[>c",
      "\x1b[>q",
      "\x1b[1;1;1;1;1;1*y",
      "\x1b[6n",
      "\x1b[?2026$p",
      "\x1bZ",
      "\x1b[?1049h",
      "\x1b[2J\x1b[H",
      "\x1b[?25l",
      "\x1b[?1000h\x1b[?1006h",
      "\x1b[8m hidden",
      "\x1b" "c",
      "\x1b#8",
      "\x1b(0lqqk",
      "\x0e\x0f",
      "\x1b[5i",
      "\x1b[0;59;\"dir\";13p",
      "\x1b[3;8;1;1;1;1t",
      "\x9b" "6n",
      "\x9d" "0;c1 title\x07",
      "\x90$q\"p\x9c",
      "\x9e pm \x9c\x9f apc \x9c",
      "\xc2\x9b" "6n",
      "\xc2\x9d" "0;utf8 title\x07",
      "\xc2\x90" "dcs",
      "\xc0\x9b" "overlong",
      "\xe2\x80\xae" "txt.exe",
      "\xe2\x81\xa6" "isolate",
      "\xe2\x80\x8b" "zero width",
      std::string(40, '\a'),
      "safe\rEVIL",
      "safe\b\b\b\bEVIL",
      "safe\nEVIL",
      "\x7f\x7f\x7f",
      "a\0hidden"s,
      "\x1b",
      "\x1b[",
      "\x1b]",
  };
}

class HostilePeer {
 public:
  explicit HostilePeer(std::vector<std::string> attacks) : attacks_(std::move(attacks)) {}

  int operator()(Platform& p, const std::vector<std::string>&) {
    p_ = &p;
    if (!p.serial.open("sim", nullptr)) return 1;
    raw("\rTD*");
    ready(0x00, "Tandro 1.13\xE0");  // a hello
    ready(0x80, "Tandro 1.13\xE0");  // and at once a reply: the handshake is done
    pause(20);
    uint8_t number = 1;
    for (const std::string& attack : attacks_) {
      ready(0x80, "V " + attack);
      header(attack, number++);
      frame('C', {});
      std::string chat = attack.substr(0, 77) + "\x1b";
      std::vector<uint8_t> text(chat.begin(), chat.end());
      text.push_back(0);
      frame('H', text);
      pause(40);  // past the chat bell limit, so every bell of the corpus may ring
    }
    frame('Z', {});
    pause(40);
    raw("\x18\x18\x18\x18\x18\x18\x18");
    pause(20);
    return 0;
  }

 private:
  void put(uint8_t b) {
    while (!p_->serial.put(b)) p_->clock.idle();
  }
  void raw(const std::string& bytes) {
    for (char c : bytes) put(static_cast<uint8_t>(c));
  }
  void frame(char code, const std::vector<uint8_t>& payload) {
    for (uint8_t b : encode_frame(static_cast<uint8_t>(code), payload.data(), payload.size(), false)) put(b);
  }
  void pause(uint32_t ticks) {
    const uint32_t until = p_->clock.ticks_now() + ticks;
    while (p_->clock.ticks_now() < until) p_->clock.idle();
  }
  void ready(uint8_t flags1, const std::string& version) {
    ReadyPacket r;
    std::memcpy(r.version.data(), version.data(), std::min(version.size(), r.version.size()));
    r.ack_window = 8;
    r.block_size = 1024;
    r.flags1 = flags1;
    const auto bytes = r.encode();
    frame('Q', std::vector<uint8_t>(bytes.begin(), bytes.end()));
    put('\r');
  }
  void header(const std::string& name, uint8_t number) {
    FileHeader h;
    std::memcpy(h.name.data(), name.data(), std::min<size_t>(name.size(), kFileNameField - 1));
    h.size = 100;
    h.block_size = 1024;
    h.block_count = 1;
    h.time = 0x6000;
    h.date = 0x5A21;
    h.file_number = number;
    const auto bytes = h.encode();
    frame('O', std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }

  std::vector<std::string> attacks_;
  Platform* p_ = nullptr;
};

}  // namespace tandro::sim
