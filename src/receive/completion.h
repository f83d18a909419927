// The end of an incoming file and the signals without payload that steer a transfer:
// 'C' (the sender has closed its file), 'K' (skip the file you are sending), 'P' (send your
// current file again) and 'Z' (the remote has sent all its files).
//
// An incoming file is complete only when its buffer reached the disk, no block failed to be
// written, no gap is open and every one of its blocks is held by the exact bitmap. A complete
// file is cut to its size (an empty one to nothing), stamped with the sender's time unless
// -NT, counted and logged 'H'; any other is closed as it is, deleted unless -K, and logged
// 'E' (or 'L' once the carrier is lost) with the bytes of the unbroken run from block 1. The
// batch totals book every byte of the file once, whether a refusal booked part of it.
#pragma once

#include <cstdint>

#include "packet/frame_assembler.h"

namespace tandro {

struct BatchTotals;
class Environment;
class ExitCode;
class FileSystem;
class FlowControl;
class Incoming;
class LinkWatch;
class LogLineWriter;
struct Options;
class Screen;
class StatusLines;
class TickClock;

class Completion {
 public:
  // The parts the end of an incoming file uses.
  struct Parts {
    const Options& options;
    const ExitCode& exit_code;
    BatchTotals& totals;
    FileSystem& files;         // a partial file is deleted
    Environment& environment;  // from the current directory
    FlowControl& flow;
    LinkWatch& watch;  // whether the carrier is lost
    TickClock& clock;
    Screen& screen;
    StatusLines& status;
    LogLineWriter& log;
    Incoming& incoming;  // the file being received
  };

  explicit Completion(const Parts& parts) : s_(parts) {}

  // Finishes the incoming file if one is open: complete or not, kept or deleted, cut,
  // stamped, counted and logged.
  void close_incoming_file();

  // An end signal with bytes in it (not good) is a damaged frame of some other code and is
  // ignored.
  void handle_close(const Frame& frame);
  // True when the remote asks us to skip the file we send ('K').
  bool handle_skip(const Frame& frame);
  // True when the remote asks for the file we send again ('P').
  bool handle_restart(const Frame& frame);
  void handle_end_batch(const Frame& frame);

  bool remote_batch_done = false;
  uint16_t files_received = 0;

 private:
  Parts s_;
};

}  // namespace tandro
