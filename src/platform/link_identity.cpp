#include "platform/link_identity.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace tandro {

FdIdentity FdIdentity::of(int fd) {
  FdIdentity id;
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return id;
  id.valid = true;
  if (isatty(fd)) {
    id.tty = true;
    unsigned int dev = 0;
    if (ioctl(fd, TIOCGDEV, &dev) == 0) {
      // /dev/tty has a device number of its own; TIOCGDEV names the terminal behind it, in
      // the kernel's 32-bit encoding (minor low byte, major, then the minor's high bits).
      const unsigned int major_number = (dev >> 8) & 0xFFF;
      const unsigned int minor_number = (dev & 0xFF) | ((dev >> 12) & 0xFFF00);
      id.tty_device = makedev(major_number, minor_number);
    } else {
      id.tty_device = st.st_rdev;
    }
  } else {
    id.device = st.st_dev;
    id.inode = st.st_ino;
  }
  return id;
}

bool FdIdentity::same_as(const FdIdentity& other) const {
  if (!valid || !other.valid || tty != other.tty) return false;
  if (tty) return tty_device == other.tty_device;
  return device == other.device && inode == other.inode;
}

void LinkIdentity::set_link(int read_fd, int write_fd, bool handed_over) {
  known_ = true;
  handed_over_ = handed_over;
  read_fd_ = read_fd;
  write_fd_ = write_fd;
  read_id_ = FdIdentity::of(read_fd);
  write_id_ = FdIdentity::of(write_fd);
  ++generation_;
  for (const Listener& listener : listeners_) {
    if (listener) listener();
  }
}

void LinkIdentity::clear() {
  // The identities stay: what still refers to the line is still the line.
  known_ = false;
  read_fd_ = write_fd_ = -1;
  ++generation_;
}

bool LinkIdentity::is_link(int fd) const {
  if (fd < 0) return false;
  if (known_ && (fd == read_fd_ || fd == write_fd_)) return true;
  const FdIdentity id = FdIdentity::of(fd);
  return id.same_as(read_id_) || id.same_as(write_id_);
}

int LinkIdentity::add_listener(Listener listener) {
  listeners_.push_back(std::move(listener));
  return static_cast<int>(listeners_.size()) - 1;
}

void LinkIdentity::remove_listener(int handle) {
  if (handle >= 0 && handle < static_cast<int>(listeners_.size())) listeners_[handle] = nullptr;
}

}  // namespace tandro
