// Which descriptors are the link, for the modules that must keep away from it.
//
// The operator's keyboard is never read from the link and the console never writes to it,
// but which descriptors are the link is only known once the serial driver has opened its
// device ("stdio", "fd:2" or a tty path that is the operator's own terminal). The driver
// announces the link here before it changes any setting of the line; the keyboard listens,
// so it can let go of a terminal that turns out to be the link, and the console looks here
// before it chooses where to write. Two descriptors name the same thing when they are the
// same number, the same tty (compared by the kernel's device number, which also sees through
// /dev/tty), or the same file, pipe or socket (device and inode).
//
// One object per process, owned by main and shared by the platform objects.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <sys/types.h>

namespace tandro {

// What an open descriptor refers to.
struct FdIdentity {
  bool valid = false;
  bool tty = false;
  dev_t tty_device = 0;  // the terminal's device number (TIOCGDEV, else st_rdev)
  dev_t device = 0;      // st_dev and st_ino of anything else
  ino_t inode = 0;

  static FdIdentity of(int fd);
  bool same_as(const FdIdentity& other) const;
};

class LinkIdentity {
 public:
  using Listener = std::function<void()>;

  // The driver has opened the link on these descriptors (they may be equal); `handed_over`
  // when they were given to us (standard input and output, an inherited descriptor) rather
  // than opened here. Listeners run before this returns.
  void set_link(int read_fd, int write_fd, bool handed_over = false);
  // The link is closed. What it was on stays the line: a host that handed us its caller's
  // line as standard input and output goes on using it after we end, so the closing lines
  // must not go there either.
  void clear();

  // The link is open.
  bool known() const { return known_; }
  // The link was handed to us by the program that started us (a BBS, a terminal program);
  // still true once it is closed.
  bool handed_over() const { return handed_over_; }
  // True when fd is, or refers to the same thing as, one of the link's descriptors (while
  // it is open: by number too; once closed, only what still refers to the same terminal,
  // file or socket, since the numbers may be taken again).
  bool is_link(int fd) const;
  // Changes whenever the link is set or cleared, so that a cached choice can be re-made.
  uint32_t generation() const { return generation_; }

  // Called after every `set_link`; returns a handle for `remove_listener`.
  int add_listener(Listener listener);
  void remove_listener(int handle);

 private:
  bool known_ = false;
  bool handed_over_ = false;
  int read_fd_ = -1;
  int write_fd_ = -1;
  FdIdentity read_id_;
  FdIdentity write_id_;
  uint32_t generation_ = 0;
  std::vector<Listener> listeners_;
};

}  // namespace tandro
