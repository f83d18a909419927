#include "session.h"

#include "driver/program_end.h"

namespace tandro {

Session::Session(Platform& p)
    : platform(p),
      main(*this),
      settings(*this),
      usage(*this),
      send_list(*this),
      clock(*this),
      port(*this),
      flow(*this),
      watch(*this),
      framing(*this),
      receiver(*this),
      handshake(*this),
      completion(*this),
      chat(*this),
      outgoing(*this),
      coder(*this),
      replies(*this),
      verify(*this),
      transmitter(*this),
      screen(*this),
      status(*this),
      incoming(*this),
      recovery(*this),
      duplicates(*this),
      log(*this) {}

int Session::run(const std::vector<std::string>& words) {
  int16_t code;
  try {
    code = main.run(words);
  } catch (const ProgramEnd& end) {
    code = end.code;
  }
  platform.console.flush();
  return code;
}

bool Session::incoming_file_open() const { return incoming.state.file.is_open(); }

void Session::send_file(const std::string& path) { transmitter.send_file(path); }

}  // namespace tandro
