// Builds the real platform, runs one Session and exits with its code.
//
// The objects are built in the order they depend on one another and taken down in reverse:
// the link identity first (the keyboard and console consult it), then the signal handlers,
// so that a crash from here on puts every terminal back as it was found.
#include <memory>
#include <string>
#include <vector>

#include "platform/link_identity.h"
#include "platform/operator_console.h"
#include "platform/posix_clock.h"
#include "platform/posix_environment.h"
#include "platform/posix_file_system.h"
#include "platform/posix_keyboard.h"
#include "platform/posix_serial.h"
#include "platform/signals.h"
#include "session.h"

int main(int argc, char** argv) {
  tandro::signals::install();

  tandro::LinkIdentity link;
  tandro::PosixSerialDriver serial(link);
  tandro::PosixKeyboard keyboard(link);
  std::unique_ptr<tandro::Console> console = tandro::make_operator_console(link);
  tandro::ConsoleIdle console_idle(*console);
  tandro::PosixEnvironment environment(link);
  tandro::PosixFileSystem files;
  tandro::PosixClock clock;
  clock.add_participant(serial);
  clock.add_participant(keyboard);
  clock.add_participant(console_idle);

  tandro::Platform platform{serial, clock, keyboard, *console, environment, files};
  const std::vector<std::string> words(argv, argv + argc);
  int code;
  {
    tandro::Session session(platform);
    code = session.run(words);
  }

  // The port first (its closing bytes go out while the screen still shows), then the
  // operator's terminal.
  // The screen first, then the keyboard: whichever of the two set the terminal up first, the
  // keyboard's settings to restore are the ones found before either did.
  serial.close();
  console->flush();
  console->restore();
  keyboard.restore();
  return code;
}
