// The file header handler: checks, the local path, creation or opening, and the refusals.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "receive/incoming.h"
#include "receive/incoming_name.h"
#include "wire/legacy_name.h"
#include "wire/long_name.h"
#include "run/log_line_writer.h"
#include "display/batch_totals.h"
#include "display/screen.h"
#include "display/status_lines.h"
#include "link/flow_control.h"
#include "link/tick_clock.h"
#include "packet/receiver.h"
#include "packet/send_path.h"
#include "run/options.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "receive/completion.h"
#include "receive/duplicates.h"
#include "receive/handshake.h"
#include "run/log_line_writer.h"
#include "run/run_context.h"

namespace tandro {
namespace {

bool same_file(FileSystem& files, const std::string& a, const std::string& b) {
  // Only the text of the names is compared here; the file system is asked below.
  if (std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal()) {
    return true;
  }
  FileInfo ia, ib;
  return files.info(a, &ia) == 0 && files.info(b, &ib) == 0 && ia.device == ib.device && ia.inode == ib.inode;
}

}  // namespace

void Incoming::print_with_remote(const char* before, const std::string& remote, const char* after) {
  s_.screen.put(before);
  // Names and paths are UTF-8; the console's cells are code page 437.
  s_.screen.put_remote_line(legacy_display(remote));
  s_.screen.put(after);
}

std::string Incoming::header_name() const {
  if (!state.long_name.empty()) return state.long_name;
  const auto& n = state.header.name;
  return std::string(reinterpret_cast<const char*>(n.data()), strnlen(reinterpret_cast<const char*>(n.data()), n.size()));
}

void Incoming::handle_file_header(const Frame& frame) {
  // A payload of any other length is a damaged packet of some other code.
  if (!frame.good()) {
    s_.status.begin_incoming_line();
    s_.screen.print("Bad file header CRC\r\n");
    request_restart(5);
    return;
  }
  // A header with the whole name after it (wire/long_name.h) only from an end that agreed
  // long names; from any other it is a damaged packet.
  const std::optional<std::string> long_name = decode_long_name(frame.payload.data(), frame.payload.size());
  if (long_name && !s_.extensions.on(kExtLongNames)) {
    s_.status.begin_incoming_line();
    s_.screen.print("Bad file header CRC\r\n");
    request_restart(5);
    return;
  }
  // Between ends that agreed sizes, a wide header is read as one (wire/file_header.h).
  FileHeader h = FileHeader::decode(frame.payload.data(), s_.extensions.on(kExtSizes));
  h.name[kFileNameField - 1] = 0;
  // The local name is UTF-8: a plain-wire name's bytes 80h-FFh are code-page 437 letters.
  const std::string raw = long_name ? std::string() : reduce_name(h.name);
  const std::string name = long_name ? reduce_long_name(*long_name) : legacy_to_utf8(raw);
  // Between ends that agreed it, the header of an empty file is answered with an ACK of
  // block 0, since no block will ever be. The same header again (its answer was lost) is
  // answered again and changes nothing.
  const bool answer_empty = h.block_count == 0 && s_.extensions.on(kExtEmptyAnswered);
  if (answer_empty && file_open() && state.header.block_count == 0 && state.header.file_number == h.file_number &&
      header_name() == name) {
    send_reply(kCodeAck, 0);
    return;
  }
  if (h.file_number == 1) s_.screen.update_incoming_title();
  s_.completion.close_incoming_file();

  // A refusal below books this size; a negative one would unbalance the batch totals.
  state.header.size = h.size > 0 ? h.size : 0;

  if (s_.options.block_uploads) {
    s_.status.begin_incoming_line();
    print_with_remote("Upload request blocked: ", name, "\r\n");
    s_.log.note_not_moved(LogLineWriter::Direction::kIncoming, name, "uploads blocked by -NU");
    refuse_incoming_file(1);
    return;
  }
  if (!header_values_ok(h)) {
    s_.status.begin_incoming_line();
    print_with_remote("Invalid file header for '", name, "'");
    s_.screen.print(" (%ld bytes, %u blocks of %u)\r\n", static_cast<long>(h.size), h.block_count,
                    h.block_size);
    s_.log.note_not_moved(LogLineWriter::Direction::kIncoming, name, "invalid file header");
    refuse_incoming_file(1);
    return;
  }
  const char* why = has_legacy_control(raw) ? "control character in name" : long_name_refusal(name);
  if (why != nullptr) {
    s_.status.begin_incoming_line();
    print_with_remote("Refused file name '", name, "'");
    s_.screen.print(" (%s)\r\n", why);
    s_.log.note_not_moved(LogLineWriter::Direction::kIncoming, name, std::string("refused name: ") + why);
    refuse_incoming_file(1);
    return;
  }

  const std::string path = local_path(s_.options.download_dir, name);
  if (names_own_file(path)) {
    s_.status.begin_incoming_line();
    print_with_remote("Refused file name '", name, "' (one of our own files)\r\n");
    s_.log.note_not_moved(LogLineWriter::Direction::kIncoming, name, "refused name: one of our own files");
    refuse_incoming_file(1);
    return;
  }

  s_.flow.begin_disk_io(kDiskOpenBegin);
  s_.totals.rx_file_start_tick = s_.clock.ticks_now();
  if (const std::optional<std::string> existing = s_.duplicates.check_duplicate(path, name)) {
    s_.flow.end_disk_io(kDiskOpenRefused);
    s_.status.begin_incoming_line();
    print_with_remote("Not allowed to overwrite existing file\r\n   '", *existing, "'\r\n");
    if (s_.options.resume && *existing == path) s_.screen.print("Please use -O option with -R.\r\n");
    s_.log.note_not_moved(LogLineWriter::Direction::kIncoming, path, "exists; -O allows overwriting");
    refuse_incoming_file(1);
    return;
  }
  bool existed = false, verify = false;
  Opened file = open_receive_file(path, h.block_size, &existed, &verify);
  const bool opened = file.file != nullptr;
  if (opened) state.file.adopt(std::move(file), path, s_.run_context.buffer_budget, h.block_size);
  s_.flow.end_disk_io(kDiskOpenEnd);
  if (!opened || !state.file.is_open()) {
    s_.status.begin_incoming_line();
    print_with_remote("Can't open receive file '", path, "'\r\n");
    s_.log.note_not_moved(LogLineWriter::Direction::kIncoming, path, "cannot be created");
    refuse_incoming_file(1);
    return;
  }

  h.name.fill(0);
  std::memcpy(h.name.data(), name.data(), std::min(name.size(), kFileNameField - 1));
  state.header = h;
  state.long_name = name;
  // The VERIFY packets for a wide file carry a 32-bit first block.
  s_.receiver.set_wide_verify(h.wide);
  s_.status.begin_incoming_line();
  s_.status.show_file_line("Receiving", legacy_display(path), h.block_count, h.size);
  reset_state();
  state.existed_before = existed;
  state.verify_offered = verify;
  // The answer tells the sender the file has arrived: it is stored first, as a last block's
  // ACK waits for its file.
  if (answer_empty && store_whole_file()) send_reply(kCodeAck, 0);
}

bool Incoming::header_values_ok(const FileHeader& h) {
  // Block size 1 cannot carry a data packet at all; 0 divides by zero; above 4096 overruns
  // the block area. A count that does not match the size would close a short file as whole.
  // A wide header's blocks leave room for the 32-bit number in a 'D'.
  const uint16_t largest = h.wide ? kMaxWideBlockSize : kMaxBlockSize;
  return h.block_size >= 2 && h.block_size <= largest && h.size >= 0 &&
         FileHeader::blocks_for(h.size, h.block_size) == h.block_count;
}

bool Incoming::names_own_file(const std::string& path) {
  const std::string full = resolve_path(s_.environment, path);
  const std::string& program = s_.run_context.program_path;
  const std::string program_config = program.empty() ? std::string() : program + ".cfg";
  const std::string* own_files[] = {&s_.options.log_path, &s_.options.dupelist_path, &program, &program_config};
  for (const std::string* own : own_files) {
    if (!own->empty() && same_file(s_.files, full, resolve_path(s_.environment, *own))) return true;
  }
  return false;
}

Opened Incoming::open_receive_file(const std::string& path, uint16_t block_size, bool* existed, bool* verify) {
  FileSystem& files = s_.files;
  const std::string full = resolve_path(s_.environment, path);
  // Created in one step, exclusively: nothing planted between a test and the creation is
  // ever followed or truncated.
  Opened created = files.open(full, FileAccess::create_exclusive);
  if (created.file != nullptr || created.error != EEXIST) {
    if (s_.options.resume) s_.handshake.send_ready(READY_RESUME_FRESH);
    return created;
  }
  // Blocks too short, or verification off for the run: the copy is treated as no copy, and
  // the file is sent whole (over it, with -O).
  *verify = s_.options.resume && block_size >= kMinVerifyBlockSize && !verification_off();
  if (s_.options.resume) s_.handshake.send_ready(*verify ? READY_RESUME_VERIFY : READY_RESUME_FRESH);
  // An existing file is only ever taken with -O, and only as a regular file: a FIFO or a
  // device is refused by the open, a symbolic link is never opened at all.
  FileInfo existing;
  if (!s_.options.allow_overwrite) return created;
  const int error = files.link_info(full, &existing);
  if (error != 0) return Opened{nullptr, error};
  if (existing.type != FileType::regular) return Opened{nullptr, kNotRegularFile};
  *existed = true;
  return files.open(full, FileAccess::read_write);
}

void Incoming::reset_state() {
  IncomingFile& f = state;
  f.blocks.reset();
  history_.clear();
  parked_.clear();
  f.last_block = f.prev_last_block = f.first_missing = f.highest_block = f.highest_seen = 0;
  f.last_ack = f.last_nak = f.last_seek = 0;
  f.reply_errors = 0;
  f.verify_mismatch_seen = false;
  f.verify_offered = f.verify_matched = false;
  f.active = true;
  f.stored_whole = false;
  f.write_failed = false;
  f.existed_before = f.wrote_block = false;
  f.file_skipped_bytes = 0;
  f.refusal_booked = 0;
  f.header_accepted = true;
  s_.totals.rx_file_bytes = 0;
  s_.totals.rx_error_count = 0;
  s_.completion.remote_batch_done = false;
  // The first data packet of a file must be a 'D': until one is taken in, no 'E' or 'F'
  // can be placed.
  sequence_uncertain_ = true;
  discards_seen_ = s_.receiver.unexpected_discards;
  overlong_seen_ = s_.receiver.overlong_frames;
}

void Incoming::refuse_incoming_file(uint32_t block) {
  s_.framing.send_packet(kCodeSkip);
  IncomingFile& f = state;
  f.file_skipped_bytes = f.header.size;
  if (!f.active) {
    add_bytes(s_.totals.rx_done_bytes, f.header.size);
    add_bytes(s_.totals.rx_skipped_bytes, f.file_skipped_bytes);
  } else {
    if (block > 1) f.file_skipped_bytes = f.header.size - f.header.bytes_through(block);
    // A second refusal of the same file books only what the first did not, and the close
    // books only what no refusal did: each byte is counted once.
    if (f.file_skipped_bytes > f.refusal_booked) {
      add_bytes(s_.totals.rx_skipped_bytes, f.file_skipped_bytes - f.refusal_booked);
      f.refusal_booked = f.file_skipped_bytes;
    }
  }
  s_.status.show_batch_status();
}

void Incoming::request_restart(int reason) {
  s_.framing.send_packet(kCodeRestart);
  s_.status.begin_incoming_line();
  s_.screen.print("Restarting file (%d)\r\n", reason);
}

void Incoming::note_failed_verification() {
  if (verification_off()) return;
  ++failed_verifications_;
  if (!verification_off()) return;
  s_.status.begin_incoming_line();
  s_.screen.print("Verification off for the rest of the run: %u files failed it\r\n", kVerifyFailuresAllowed);
  s_.log.write_notice("verification off for the rest of the run: " + std::to_string(kVerifyFailuresAllowed) +
                      " files failed it before any block matched");
}

}  // namespace tandro
