#include "transmit/outgoing.h"

#include <algorithm>
#include <cstring>

#include "display/screen.h"
#include "display/status_lines.h"
#include "files/dos_time.h"
#include "link/flow_control.h"
#include "packet/send_path.h"
#include "run/options.h"
#include "run/log_line_writer.h"
#include "run/run_context.h"
#include "wire/extensions.h"
#include "wire/legacy_name.h"
#include "wire/long_name.h"

namespace tandro {

uint16_t fitting_block_size(int64_t size, uint16_t block_size) {
  if (size < 0 || size > kMaxSendableSize) return 0;
  if (FileHeader::blocks_for(size, block_size) <= kMaxBlockCount) return block_size;
  // ceil(size / 65535) is the smallest size whose block count fits in 16 bits.
  const int64_t needed = (size + kMaxBlockCount - 1) / kMaxBlockCount;
  if (needed > kMaxBlockSize) return 0;
  return static_cast<uint16_t>(needed);
}

void fill_header_name(FileHeader& header, const std::string& path) {
  const size_t cut = path.find_last_of("/\\:");
  const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  header.name.fill(0);
  std::memcpy(header.name.data(), base.data(), std::min(base.size(), header.name.size()));
}

int Outgoing::refuse(const std::string& path, bool too_large) {
  file.close_buffered();
  s_.flow.end_disk_io(kDiskOutgoingRefused);
  s_.status.begin_outgoing_line();
  if (too_large) {
    s_.screen.print("File too large to transmit '%s'\r\n", path.c_str());
  } else {
    s_.screen.print("Can't open transmit file '%s'\r\n", path.c_str());
  }
  s_.log.note_not_moved(LogLineWriter::Direction::kOutgoing, path, too_large ? "too large" : "cannot be read");
  return 1;
}

int Outgoing::open_outgoing_file(const std::string& path, uint16_t block_size) {
  const Options& o = s_.options;
  header = FileHeader{};
  ++file_counter;
  header.file_number = static_cast<uint8_t>(file_counter);
  header.block_size = block_size != 0 ? block_size : o.block_size;

  s_.flow.begin_disk_io(kDiskOutgoingBegin);
  const Status opened = file.open_buffered(path, s_.run_context.buffer_budget, header.block_size, OpenMode::kReadOnly);
  FileInfo info;
  if (opened.failed() || file.info(&info) != 0) return refuse(path, false);
  to_dos_time(info.modified_seconds, &header.time, &header.date);
  const int64_t size = info.size;
  // A 16-bit block count cannot describe more than 65535 blocks: a larger file takes a larger
  // block, and the receiver follows the header's block size.
  uint16_t fitting = fitting_block_size(size, header.block_size);
  const bool plain_fits = size <= kMaxSendableSize && FileHeader::blocks_for(size, header.block_size) <= kMaxBlockCount;
  if (!plain_fits && s_.extensions.on(kExtSizes)) {
    // Between ends that agreed it, a file the plain header cannot describe at its block size
    // goes wide at that size (at most 4094), with 32-bit block numbers.
    fitting = std::min(header.block_size, kMaxWideBlockSize);
    if (FileHeader::blocks_for(size, fitting) > kMaxWideBlockCount) fitting = 0;
    header.wide = fitting != 0;
  }
  if (fitting == 0) return refuse(path, true);
  if (fitting != header.block_size) {
    header.block_size = fitting;
    if (file.open_buffered(path, s_.run_context.buffer_budget, header.block_size, OpenMode::kReadOnly).failed()) {
      return refuse(path, false);
    }
  }
  s_.flow.end_disk_io(kDiskOutgoingEnd);

  header.size = size;
  header.block_count = static_cast<uint32_t>(FileHeader::blocks_for(size, header.block_size));
  const size_t cut = path.find_last_of("/\\:");
  base_name = cut == std::string::npos ? path : path.substr(cut + 1);
  const std::string legacy = legacy_name_for(path, base_name);
  header.name.fill(0);
  std::memcpy(header.name.data(), legacy.data(), std::min(legacy.size(), kLegacyNameMax));

  send_header();
  s_.status.begin_outgoing_line();
  s_.status.show_file_line("Transmitting", path, header.block_count, header.size);
  if (!s_.extensions.on(kExtLongNames) && legacy != to_legacy_characters(base_name)) {
    // The plain wire carries 12 bytes of a name: say what the remote will call the file.
    s_.status.begin_outgoing_line();
    s_.screen.put("Sent as '" + legacy + "'\r\n");
  }
  return 0;
}

std::string Outgoing::legacy_name_for(const std::string& path, const std::string& base) {
  // A file announced again (a restart) keeps the name it had.
  for (const auto& [announced_path, name] : legacy_names_) {
    if (announced_path == path) return name;
  }
  const std::string name = legacy_name(base, [this](const std::string& candidate) {
    for (const auto& entry : legacy_names_) {
      if (same_legacy_name(entry.second, candidate)) return true;
    }
    return false;
  });
  legacy_names_.emplace_back(path, name);
  return name;
}

void Outgoing::send_header() {
  // Between ends that agreed long names the whole name follows the header.
  const auto plain = header.encode();
  const std::vector<uint8_t> payload = s_.extensions.on(kExtLongNames) ? encode_header_with_name(header, base_name)
                                                                        : std::vector<uint8_t>(plain.begin(), plain.end());
  s_.framing.send_packet(kCodeHeader, payload.data(), static_cast<uint16_t>(payload.size()));
}

}  // namespace tandro
