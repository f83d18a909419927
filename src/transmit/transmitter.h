// The block transmitter: one outgoing file from its header to its end signal.
//
// send_file is the program's main loop while files go out. Each pass serves the link and
// the keyboard, takes in whatever the remote sent (incoming files are received inside these
// calls, and the replies to our blocks are recorded by their handlers), then acts on the
// records at fixed points: the end signals, the resume decision, the latest ACK, a NAK, a
// SEEK, the VERIFY packets of crash recovery, and finally either one new block or a wait.
//
// Blocks go out ahead of their acknowledgements, up to the ACK window (`-W`), and no new
// block is started while the driver holds effective speed / 16 bytes or more (about 0.6 s
// of output). A NAK sends its one block again; a SEEK moves the sending position. An ACK
// never moves the acknowledged position back: a lower one answers a block that left before
// a SEEK ahead (or before a higher ACK), and going back to it would count the blocks the
// SEEK skipped, which never went, as in flight. When nothing moves for the ACK time-out
// (twenty seconds plus four blocks' time) the transmitter sends again, and the fifth
// time-out in a row ends the transfer (exit code 5, or 11 with CTS held low). Output
// leaving the driver counts as movement only while something of ours may still be in it,
// not for the replies we send to the remote's file once our packets have left. A time-out
// that finds the driver's output stuck also frees the driver from an XOFF that may never be
// followed by an XON. Long before that time-out, an ACK that is overdue by the measured
// round trip (round_trip.h: its mean plus four deviations, at least a second) is presumed
// lost once all our output has left: the block sent last goes once more, which draws its ACK
// again, and each further probe waits twice as long, up to four times the first wait; after
// kMaxProbes without an ACK only the time-out sends again. Probes are no time-outs: they show no
// error, count nothing and do not put the time-out off, so a remote that has gone still ends
// the transfer as before; they only spare the line the time-out's idle seconds when a reply
// was hit by noise.
//
// No new block is started either while the line, at its speed, has not yet carried what we
// handed over that long ago (line_backlog): a pty or a USB adapter takes bytes long before
// they leave, out of sight of the driver's count, and with the queue unbounded our replies to
// the remote's file would wait behind a whole window of our blocks. Both ends sending at once
// would then go in lock-step, a window of blocks each way and then a round trip of silence.
//
// Unless -W was given (or a remote with priority imposed its window), the window is fitted
// to the round trip after every ACK: ceil((base round trip x bps/10 + 2 x bps/160) / (block
// size + 15)) + 2 blocks, up to kMaxFittedWindow and never below the negotiated window. That
// is the base round trip (round_trip.h: the shortest one measured, which the queues do not
// inflate) at the line's rate, the output limit's worth of queue at each end (ours ahead of
// a block, the remote's ahead of its ACK), a block for the frame that may be leaving when
// the limit is reached and one of margin. A back-off narrows the fitted window as any other.
//
// Toward a remote that agreed no extension, neither the fitting nor the line backlog applies:
// the window stays the one the handshake settled and the wire is the plain wire's.
//
// Frequent errors narrow the window (back_off: a NAK when more blocks went again than the
// NAK's number, a SEEK backwards); clean ACKs widen it again, one block per window's worth of
// blocks acknowledged since the last back-off, up to the window it had before. A NAK is
// answered at once, and the block a SEEK asks for goes at once, whatever the window: with no
// pause after a back-off, the line never stands idle while the remote waits for a block.
//
// A time-out before any reply to the file was taken (no ACK, NAK or SEEK; with ACKs on)
// announces the file again, since a receiver whose copy of the header was lost ignores every
// block; the time-outs keep counting across such restarts. In resume mode the receiving
// end's decision is awaited without the ACK time-outs, for as long as the answer to a
// verification (kVerifyExtraMs more), put off by the output's movement only while the
// remote is still heard from; a header that no decision answers in that time is announced
// again in the same way, so a lost header cannot hold both ends for ever. A SEEK to an earlier
// file of ours in that wait shows the remote still on that file, without this header: the
// file is announced again at once.
//
// Each file goes with the block size that the damage seen so far suits best (line_damage.h),
// never above the negotiated one. Between ends that agreed the resize extension
// (wire/resize.h) the size also follows the line within a file: before a block past all
// sent so far, when the size the damage suits best (a power of two below the negotiated
// size, or that size) would deliver a share of the line larger by kResizeGain than the one
// in use, the rest of the file goes at that size. A resize packet goes before every data packet until a block
// sent after it has been acknowledged, and only then may the size change again.
//
// Toward a remote of this program (any extension agreed) the repeats are selective
// (sent_blocks.h): a stretch that goes again after a SEEK or a time-out leaves out the blocks
// the remote acknowledged one by one, all blocks NAKed since the last pass go (lowest first),
// and a NAK or backward SEEK that crossed on the line the copy it asks for is let be, as is
// a backward SEEK to a block the remote acknowledged (its hint to skip a run it holds). Output
// held still for half a second is released there (flow_control.h). Toward the plain wire
// every decision is as described above.
//
// Every file ends with 'C' and a line in the transfer log, whether it was sent completely
// ('h'), skipped by the remote or aborted ('e'), or lost with the carrier ('l'). A restart
// requested by the remote sends 'C' and announces the file again under the next file
// number; after kMaxRestarts restarts of one file it ends with 'e' instead, so a remote (or
// a file that keeps shrinking) cannot hold the transfer in a loop.
#pragma once

#include <cstdint>
#include <string>

#include "transmit/line_damage.h"
#include "transmit/round_trip.h"
#include "transmit/sent_blocks.h"

namespace tandro {

struct BatchTotals;
class BlockCoder;
class Chat;
class ComPort;
class ExitCode;
class Extensions;
class FlowControl;
class LinkWatch;
class LogLineWriter;
struct Options;
class Outgoing;
class PacketReceiver;
class Screen;
class SendPath;
class StatusLines;
class TickClock;
struct TransmitEvents;
class VerifySender;

inline constexpr uint16_t kMaxRestarts = 10;
inline constexpr int32_t kAckTimeoutBaseMs = 20000;
inline constexpr int32_t kVerifyExtraMs = 60000;
inline constexpr uint16_t kMaxProbes = 3;
// How much more of the line a new block size must deliver for a resize: one per cent.
inline constexpr double kResizeGain = 1.01;
inline constexpr int16_t kMaxFittedWindow = 32;
// Where the transmitter waits, as the debug status line shows it.
inline constexpr uint16_t kWaitTransmitPass = 201;
inline constexpr uint16_t kShowFlowReleased = 1101;

class Transmitter {
 public:
  // The parts the transmitter uses.
  struct Parts {
    Options& options;  // the ACK window narrows, a CTS lockup turns the CTS handshake off
    const Extensions& extensions;  // an empty file waits for the answer to its header
    ExitCode& exit_code;
    BatchTotals& totals;
    TransmitEvents& events;  // what the remote asked for, as the dispatcher recorded it
    SendPath& framing;
    PacketReceiver& receiver;
    ComPort& port;
    FlowControl& flow;
    LinkWatch& watch;
    TickClock& clock;
    Screen& screen;
    StatusLines& status;
    Outgoing& outgoing;
    BlockCoder& coder;
    VerifySender& verify;
    Chat& chat;
    LogLineWriter& log;
  };

  explicit Transmitter(const Parts& parts) : s_(parts) {}

  // Sends one file; does nothing when the exit code is not 0. Returns when the file has
  // ended in any way, its log line written.
  void send_file(const std::string& path);
  // Lowers the ACK window by one (never below 1). The window grows back by one block for
  // every window's worth of blocks acknowledged with no NAK or backward SEEK between, up to
  // the window it had before the first back-off of the run.
  void back_off();

  // Per-file state, reset when a file starts and when it is restarted.
  uint32_t current_block = 0;  // the block most recently sent in forward order
  uint32_t acked_block = 0;    // the remote holds every block up to this one
  int16_t outstanding = 0;     // unacknowledged blocks if one more were sent
  uint16_t timeout_count = 0;  // ACK time-outs in a row
  bool resume_pending = false;
  bool verify_mode = false;
  uint32_t verify_next = 1;
  uint16_t last_tx_pending = 0;
  uint32_t ack_deadline = 0;
  int32_t ack_base_ms = 0;
  int32_t ack_timeout_ticks = 0;
  uint16_t resend_count = 0;     // blocks sent again: the error count of the log line
  int64_t tx_resume_offset = 0;  // bytes before the block where crash recovery resumed
  char end_code = 'h';
  // The remote skipped the file after the verification of its copy: every block it checked
  // matched, so it holds the file already.
  bool remote_holds_copy_ = false;
  uint16_t restart_count = 0;  // restarts of the file being sent

 private:
  enum class PassResult : uint8_t { kContinue, kFinish, kRestart };

  void start_file();
  PassResult run_pass();
  PassResult take_end_signals();
  void announce_again_if_remote_behind();
  void take_resume_decision();
  void take_ack();
  void take_nak();
  // Sends pending_nak again.
  void resend_asked();
  void take_seek();
  void verify_step();
  bool must_wait();
  void send_next_block();
  void wait_for_output();
  void ack_timeout(uint16_t pending_output);
  void finish(const std::string& path);

  void widen_window(uint16_t newly_acked);
  // Raises the window to what the base round trip asks for (see the top of this file).
  void fit_window();
  // What we handed to the driver that the line has not yet carried at its speed, in bytes;
  // 0 on a line whose speed is only nominal.
  uint32_t line_backlog();
  // Toward a remote of this program (sent_blocks.h): blocks the remote acknowledged are left
  // out when a stretch goes again, every block a NAK asks for goes (not only the lowest of
  // those taken together), and a NAK or SEEK that crossed the copy it asks for is let be.
  bool selective() const;
  bool stale_request(uint32_t block) const;
  // A stale request whose copy is still unacknowledged a round trip later goes after all.
  void resend_deferred();
  // Notes that a data frame of block `block` goes now.
  void note_sent(uint32_t block);
  // Sends block `block` (`again`: on request) and counts its frame for the line's damage
  // statistics, unless it went compressed (its length on the line is not its block's);
  // a block that cannot be read asks for a restart.
  void send_block(uint32_t block, bool again);
  // Between ends that agreed resize: the rest of the file goes at the block size the line
  // suits, when that differs enough from the one in use (see the top of this file).
  void resize_if_suited();
  // The block size the damage seen so far suits, for a file whose blocks are `now` bytes.
  uint16_t suited_block_size(uint16_t now) const;
  // Sends the last block again when its ACK is overdue (see the top of this file).
  bool probe_if_overdue(uint16_t pending_output);
  // "Flow control released " and the debug status line, then frees the driver's output.
  void release_output();

  // Bytes of blocks 1 to n of the current file.
  int64_t bytes(uint32_t n) const;
  // The time of four blocks at the effective speed, in milliseconds, for the current file.
  int32_t four_block_ms() const;
  void renew_deadline();

  Parts s_;
  bool keep_timeout_count_ = false;  // a restart after a time-out keeps counting them
  bool answered_ = false;            // an ACK, NAK or SEEK for this file was taken
  // Something we sent since the deadline was last renewed by an event may still be in the
  // driver's output: only then does the output's movement put the time-out off.
  bool ours_in_output_ = false;
  uint32_t renewed_at_ = 0;  // when the deadline was last renewed
  bool serve_seek_ = false;   // the next block is the one a SEEK asked for
  // Run-wide: the window before the first back-off (0: none yet), and the blocks
  // acknowledged since the last back-off that have not yet widened the window.
  int16_t window_ceiling_ = 0;
  uint16_t clean_blocks_ = 0;
  RoundTrip round_trip_;          // run-wide
  LineDamage damage_;             // run-wide: picks each file's block size
  SentBlocks sent_;               // this file's blocks: sent when, acknowledged or not
  uint32_t highest_sent_ = 0;     // the highest block of this file sent so far in sequence
  uint32_t top_sent_ = 0;         // the highest block of this file sent in any way
  uint32_t resize_serial_ = 0;    // the first frame sent after the latest resize (sent_blocks.h)
  uint32_t last_progress_ = 0;    // the last block sent, ACK taken or NAK answered
  uint32_t probe_wait_ticks_ = 0; // how long an ACK may be overdue before a probe (0: not yet set)
  uint16_t probes_ = 0;           // probes since the last ACK taken
  uint32_t output_moved_at_ = 0;  // when the driver's output was last seen empty or shrinking
  uint16_t last_seen_pending_ = 0;
  // Run-wide: the line backlog as last worked out, the bytes handed over by then, and when.
  uint32_t backlog_ = 0;
  uint64_t backlog_handed_ = 0;
  uint32_t backlog_tick_ = 0;
};

}  // namespace tandro
