// Opening an outgoing file and announcing it with the file header ('O').
//
// Every call of open_outgoing_file counts one more outgoing file, whether the open works or
// not and whether it is a first attempt or a restart; the low 8 bits of that count are the
// file number that ties the remote's replies to this file. The header filled here stays the
// description of the current outgoing file (its size, block size, block count and number)
// until the next call; the block coder, the transmitter and the reply handlers read it.
//
// The header's block size is the negotiated `-S` value, or the smaller one the transmitter
// picked from the damage the line has done (line_damage.h), except for a file too large for the
// 16-bit block count at that size: it goes with the smallest block size up to 4096 that
// fits, carried in its header. A file that does not fit even at 4096 bytes a block, or of
// 2 GiB or more, is not sent. Between ends that agreed the "sizes" extension, a file of
// 2 GiB or more, or of more than 65535 blocks at its block size, goes instead with a wide
// header (wire/file_header.h) at that block size (at most 4094) and 32-bit block numbers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files/buffered_file.h"
#include "wire/file_header.h"

namespace tandro {

class Extensions;
class FlowControl;
class LogLineWriter;
struct Options;
struct RunContext;
class Screen;
class SendPath;
class StatusLines;

// The largest file the 32-bit signed size field can carry is 2 GiB - 1.
inline constexpr int64_t kMaxSendableSize = 0x7FFFFFFF;
inline constexpr uint32_t kMaxBlockCount = 0xFFFF;
inline constexpr uint64_t kMaxWideBlockCount = 0xFFFFFFFF;

// The block size a file of `size` bytes goes with: `block_size` when its block count fits in
// 16 bits, else the smallest size up to 4096 with which it fits; 0 when none does.
uint16_t fitting_block_size(int64_t size, uint16_t block_size);

// The name field of the header for a path: the part after the last '/', '\' or ':', at
// most 13 bytes, the rest of the field zero.
void fill_header_name(FileHeader& header, const std::string& path);

// The disk brackets of opening an outgoing file, as the debug status line shows them.
enum OutgoingDiskBracket : uint16_t {
  kDiskOutgoingBegin = 41,
  kDiskOutgoingRefused = 42,
  kDiskOutgoingEnd = 43,
};

class Outgoing {
 public:
  // The parts the outgoing side of a file uses.
  struct Parts {
    const Options& options;
    const Extensions& extensions;   // long names
    const RunContext& run_context;  // the buffer budget
    const FileContext& file_context;
    FlowControl& flow;
    SendPath& framing;
    Screen& screen;
    StatusLines& status;
    LogLineWriter& log;  // files that cannot be sent
  };

  explicit Outgoing(const Parts& parts) : file(parts.file_context), s_(parts) {}

  // Opens `path` for reading, fills the header and sends it. 0 when the file is open and
  // announced; 1 when it cannot be opened or is too large (a message on the outgoing side,
  // nothing sent).
  // `block_size` is the size the transmitter picked for this file (0: the negotiated one).
  int open_outgoing_file(const std::string& path, uint16_t block_size = 0);
  // Sends the current header once more, unchanged (same file number).
  void send_header();

  // Outgoing files counted so far in this run.
  uint16_t file_counter = 0;
  // The current outgoing header.
  FileHeader header;
  // The whole base name of the current file, sent after the header when long names are on.
  std::string base_name;
  // The transmit file, records of the header's block size.
  BufferedFile file;

 private:
  // Closes whatever was opened, ends the disk bracket and says why the file is not sent.
  int refuse(const std::string& path, bool too_large);

  // The name the plain wire's header field carries for `path` (wire/legacy_name.h), the
  // same for every announcement of it and unique among the shortened names of the run.
  std::string legacy_name_for(const std::string& path, const std::string& base);

  Parts s_;
  // Every path announced in this run with the name its header field carried.
  std::vector<std::pair<std::string, std::string>> legacy_names_;
};

}  // namespace tandro
