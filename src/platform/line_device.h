// The forms a link device can take, and getting descriptors for each.
//
// A device is named by one word:
//   a path           a tty: serial port, USB adapter, pty (anything else is refused)
//   stdio            standard input is read, standard output written (a BBS or terminal
//                    program hands us the connection)
//   fd:N             an inherited descriptor, a tty or a socket, read and written
//   tcp:HOST:PORT    connect; HOST is a name, an IPv4 address or [an IPv6 address]
//   listen:[ADDR:]PORT
//                    accept one connection on ADDR (127.0.0.1 when left out)
//   telnet:HOST:PORT connect to a telnet server (tcp: with +telnet)
// Any form may end in "+telnet": the line speaks telnet (telnet_filter.h), as a BBS's
// socket or a telnet server's program does (stdio+telnet, fd:3+telnet, listen:5000+telnet).
// The keywords are recognised in any case. Waiting for a connection (either way) ends early
// on SIGTERM or SIGHUP; connecting gives up after 30 seconds per address.
#pragma once

#include <string>

namespace tandro {

enum class LineKind { kTtyPath, kStdio, kInherited, kTcpConnect, kTcpListen };

struct DeviceForm {
  LineKind kind = LineKind::kTtyPath;
  std::string text;  // the device word as given, for messages
  std::string path;  // kTtyPath
  int fd = -1;       // kInherited
  std::string host;  // kTcpConnect, kTcpListen
  std::string port;
  bool telnet = false;  // telnet: or +telnet
};

// False, with `reason` set, when the word is one of the keyword forms but malformed.
bool parse_device(const std::string& device, DeviceForm* form, std::string* reason);

struct OpenedLine {
  int read_fd = -1;
  int write_fd = -1;
  bool owned = false;  // opened here, so closed at the end (inherited descriptors stay open)
};

// Gets the descriptors for a parsed form. A tty path is opened non-blocking, without
// becoming our controlling terminal and closed on exec, and must be a terminal; sockets we
// make are non-blocking with TCP_NODELAY. On failure `reason` names the device and the
// system's reason.
bool open_line(const DeviceForm& form, OpenedLine* line, std::string* reason);

}  // namespace tandro
