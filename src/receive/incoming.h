// The receiving side of a file: its header ('O'), its data blocks ('D', 'E', 'F') and the
// replies that steer the sender (ACK 'A', NAK 'N', SEEK 'S', skip 'K', restart 'P').
//
// A header is checked (its values, its name, where it would go, whether that may be
// written) and opens the local file; the blocks that follow are written at their places and
// answered by fixed reply rules that keep a few block numbers: the block taken last, the
// highest taken in sequence, and the first missing while a gap is recovered. Completion is
// left to Completion::close_incoming_file, with one step taken here: the ACK of the last block
// tells the sender that the file has arrived, so it goes out only once the whole file is on
// the disk (stored, cut to its size, synced with fdatasync and closed without error). When
// that fails, "Disk write failure!" and 'K' go out instead, and the sender counts the file
// as not delivered. After a failure nothing more of the file is written or answered.
//
// A header is refused with 'K' and a message when uploads are blocked, when its values
// cannot come from a conforming sender (block size outside 2..4096, a negative size, a block
// count that does not fit the size), when its name is not an ordinary file name of ours
// (incoming_name.h), when the local path is one of our own files (the transfer log, the
// duplicate list, the program or its configuration), when the file exists and may not be
// overwritten, or when it cannot be opened. A new file is created with O_EXCL and never
// through a symbolic link; an existing one (with -O) is opened only as a regular file.
//
// Integrity beyond the classic rules:
// - every packet must have exactly the length its code and block number call for, and a
//   substitution set must be five different non-special values; anything else is treated
//   exactly like a CRC failure;
// - between two ends that agreed bound data packets, the CRC of an 'E' or 'F' also covers
//   the block after the previous data packet (crc_start), so one that follows a data packet
//   lost without a trace fails its CRC and is asked for again;
// - 'E' and 'F' carry no block number: after any sign of trouble (a damaged data packet,
//   bytes dropped between frames, an over-long frame dropped, a new header) they are taken
//   as damaged until an intact 'D' fixes the number again, so no block is ever written under
//   a number or a set that may be wrong;
// - between two ends that agreed compression, a data part shorter than its block is the
//   block compressed (wire/compressed_block.h): it must decode to exactly the block's
//   length with a prefix of blocks this end took intact since the header, or it is treated
//   like a damaged packet and asked for again; one whose prefix lacks a block that is still
//   to come (lost on the line) is parked (receive/parked_blocks.h), the lost block asked
//   for, and taken as soon as that block is;
// - the first missing block is always the lowest block not held among those seen or
//   presumed so far, read from an exact bitmap, so a block lost next to a damaged one is
//   asked for too, and a file is complete only when every one of its blocks is held.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "files/buffered_file.h"
#include "wire/file_header.h"
#include "receive/received_blocks.h"
#include "packet/frame_assembler.h"
#include "receive/parked_blocks.h"
#include "wire/compressed_block.h"
#include "wire/data_packet.h"
#include "wire/extensions.h"
#include "wire/repair_report.h"
#include "wire/frame.h"

namespace tandro {

struct BatchTotals;
class Completion;
class Duplicates;
class Environment;
class FileSystem;
class FlowControl;
class Handshake;
class LogLineWriter;
struct Options;
class PacketReceiver;
struct RunContext;
class Screen;
class SendPath;
class StatusLines;
class TickClock;

// The state of the file being received; one for the whole run, reset by each accepted
// header.
struct IncomingFile {
  explicit IncomingFile(const FileContext& context) : file(context) {}

  // The accepted header, its name reduced to the name part. Before the first header all
  // zero; after a refused header only its size is new.
  FileHeader header;
  // The local file, open while a file is being received; its name() is the local path.
  BufferedFile file;
  // Blocks written, or found identical by crash recovery.
  ReceivedBlocks blocks;
  uint32_t last_block = 0;       // taken in last, or presumed for a damaged packet
  uint32_t prev_last_block = 0;  // last_block before the latest good block
  uint32_t first_missing = 0;    // 0, or the lowest block missing while a gap is recovered
  uint32_t highest_block = 0;    // highest block accepted in sequence
  uint32_t highest_seen = 0;     // highest block taken or presumed
  uint32_t last_ack = 0;
  uint32_t last_nak = 0;
  uint32_t last_seek = 0;
  uint16_t reply_errors = 0;  // NAKs and SEEKs sent for this file
  bool verify_mismatch_seen = false;
  // A header's file is being received: from its accepted header to its completion, whether
  // the local file is still open or was closed early (stored whole, or failed).
  bool active = false;
  // Every block is held, and the file was stored, cut, synced and closed: only now may its
  // last block be acknowledged (the sender then counts the file as delivered). Blocks that
  // come again are answered by the rules, not written.
  bool stored_whole = false;
  // The file was answered with the resume reply that asks for verification: only then are
  // VERIFY packets answered.
  bool verify_offered = false;
  // Verification has found a block identical.
  bool verify_matched = false;
  // A block, or the file as a whole, could not be stored: the file cannot be complete,
  // whatever arrives later, and nothing more of it is written or answered.
  bool write_failed = false;
  int64_t file_skipped_bytes = 0;  // bytes of this file that will not cross the line
  // What refuse_incoming_file booked in rx_skipped_bytes while this file was open, so that
  // its close books only the rest.
  int64_t refusal_booked = 0;
  // A header was accepted in this run (file number 0 is a real number after 255 files).
  bool header_accepted = false;
  // The file was there before this attempt (taken over with -O), and whether the attempt
  // has written any block into it: one that wrote nothing leaves it as it found it.
  bool existed_before = false;
  bool wrote_block = false;
  // The whole name, when the header carried one (long names); else empty.
  std::string long_name;
};

// The disk brackets of the receiving side, as the debug status line shows them.
enum DiskBracket : uint16_t {
  kDiskVerifyBegin = 31,
  kDiskVerifyEnd = 32,
  kDiskOpenBegin = 33,
  kDiskOpenRefused = 34,
  kDiskOpenEnd = 35,
  kDiskDropBegin = 36,
  kDiskDropEnd = 37,
};

// What verification may reveal of a file in the download directory: a remote that does not
// hold the file can only guess the CRC of a block, and each answer says whether the guess
// was right. No block shorter than kMinVerifyBlockSize is verified (a resume header with
// smaller blocks for an existing copy is treated as having no copy), and once
// kVerifyFailuresAllowed files of the run failed their verification before any of their
// blocks matched, verification is off for the rest of the run.
inline constexpr uint16_t kMinVerifyBlockSize = 256;
inline constexpr uint16_t kVerifyFailuresAllowed = 3;

class Incoming : public CrcBinding {
 public:
  // The parts the receiving side of a file uses.
  struct Parts {
    const Options& options;
    const Extensions& extensions;  // bound data packets, the answer to an empty file's header
    BatchTotals& totals;
    const RunContext& run_context;  // the buffer budget, and the program's path (one of our own files)
    const FileContext& file_context;
    FileSystem& files;
    Environment& environment;  // the current directory
    FlowControl& flow;
    TickClock& clock;
    Screen& screen;
    StatusLines& status;
    SendPath& framing;
    PacketReceiver& receiver;  // its counts of discarded bytes and dropped frames
    Handshake& handshake;      // the resume replies
    Completion& completion;    // closes the file before the next one
    Duplicates& duplicates;
    LogLineWriter& log;        // files refused at their header; verification going off
  };

  explicit Incoming(const Parts& parts) : state(parts.file_context), s_(parts) {}

  // The CRC start of an arriving frame: for an 'E' or 'F' between ends that agreed bound
  // data packets, that of the block after the previous data packet.
  uint32_t crc_start(uint8_t code) const override;

  // 'O'.
  void handle_file_header(const Frame& frame);
  // Sends 'K' and books the bytes that will not come; block is 1 for the whole file, or
  // the block at which an open file failed.
  void refuse_incoming_file(uint32_t block);
  // Sends 'P' and shows the reason.
  void request_restart(int reason);

  // 'D', 'E', 'F'.
  void handle_data_packet(const Frame& frame);
  // 'B', between ends that agreed the resize extension: the blocks of the current file go
  // on at another size (wire/resize.h). A repeat of the latest resize changes nothing.
  void handle_resize(const Frame& frame);

  // The line has been silent for a receive time-out while the file is open: confirms what
  // came last and asks for what should follow.
  void receive_timeout();

  // Counts what the parity of a data frame repaired, and sends the repair report ('T') when
  // enough frames with parity have come in.
  void note_parity(const Frame& frame);

  void send_ack(uint32_t block);
  void send_nak(uint32_t block);
  void send_seek(uint32_t block);
  bool is_received(uint32_t n) const { return state.blocks.is_received(n); }
  void mark_received(uint32_t n);

  // "Disk write failure!" at block with the reason; nothing more of the file is written.
  void report_storage_failure(uint32_t block, const Status& status);
  // The same, and the refusal ('K') that makes the sender count the file as not delivered.
  void storage_failed(uint32_t block, const Status& status);

  // Counts a file whose verification failed before any block matched; the last one allowed
  // turns verification off for the rest of the run, on the screen and in the log.
  void note_failed_verification();
  bool verification_off() const { return failed_verifications_ >= kVerifyFailuresAllowed; }

  // True while an incoming file is being received (its local file may be closed already).
  bool file_open() const { return state.active; }

  // The reduced name of the current header, as text.
  std::string header_name() const;

  IncomingFile state;

  // The data-packet fields kept for the whole run.
  uint8_t batch_number = 0;
  uint32_t block_number = 0;
  SubstitutionSet incoming_set = kDefaultSet;

 private:
  // Header checks and opening.
  bool header_values_ok(const FileHeader& h);
  bool names_own_file(const std::string& path);
  // Sets *existed when the file was there before and is taken over (-O), and *verify when
  // its copy is to be verified (resume mode asked it with blocks of `block_size`).
  Opened open_receive_file(const std::string& path, uint16_t block_size, bool* existed, bool* verify);
  void reset_state();
  void print_with_remote(const char* before, const std::string& remote, const char* after);

  // Data packets.
  // `undecodable` names an intact packet whose compressed block would not decode.
  void handle_damaged(uint8_t code, uint32_t presumed, uint16_t got, const char* undecodable = nullptr);
  // Puts the bytes of `block` into data_, zeros after them: the data part decoded, and
  // decompressed when `packed`; or parks a compressed block whose prefix is still to come.
  enum class BlockBytes { taken, bad, waiting };
  BlockBytes take_block_bytes(uint32_t block, const DataFields& fields, bool packed);
  // Decompresses `payload` into data_ as `block`, false when it does not decode.
  bool decode_block(uint32_t block, const uint8_t* payload, size_t size);
  // Whether a block of the prefix (`count` blocks before `block`) is missing and still to
  // come: not held, and not taken before either.
  bool prefix_on_its_way(uint32_t block, uint8_t count) const;
  // A parked block counts as seen: the block it waits for is the gap, and asked for.
  void wait_for_prefix(uint32_t block);
  // Writes data_ as `block`, marks it and replies; false when it could not be written.
  bool take_block(uint32_t block);
  // Takes every parked block whose prefix is now held, lowest first.
  void take_parked_blocks();
  bool write_block(uint32_t block, bool was_received);
  // Stores the complete file (cut, synced, closed) before its last block is acknowledged;
  // false when it is not complete or could not be stored.
  bool store_whole_file();

  void choose_replies();
  void send_reply(uint8_t code, uint32_t block);
  void note_line_trouble();

  Parts s_;
  std::array<uint8_t, kMaxBlockSize> data_{};
  // Compressed blocks: the data part decoded, the blocks of this file taken last (their
  // prefixes), and the decoder.
  std::array<uint8_t, kMaxBlockSize> packed_{};
  BlockHistory history_;
  BlockDecompressor decompressor_;
  ParkedBlocks parked_;
  // E/F may stand for a wrong block number until the next intact 'D'.
  bool sequence_uncertain_ = true;
  uint32_t discards_seen_ = 0;
  uint32_t overlong_seen_ = 0;
  uint16_t failed_verifications_ = 0;  // in this run
  RepairReport repairs_;  // what the frames with parity since the last report needed
};

}  // namespace tandro
