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

namespace tandro {

class Session;

class Completion {
 public:
  explicit Completion(Session& session) : s_(session) {}

  // Finishes the incoming file if one is open: complete or not, kept or deleted, cut,
  // stamped, counted and logged.
  void close_incoming_file();

  void handle_close();
  void handle_skip();
  void handle_restart();
  void handle_end_batch();

  bool skip_requested = false;
  bool restart_requested = false;
  bool remote_batch_done = false;
  uint16_t files_received = 0;

 private:
  // True when the frame being dispatched carries nothing between its code and terminator.
  // An end signal with bytes in it is a damaged frame of some other code and is ignored.
  bool frame_is_empty();

  Session& s_;
};

}  // namespace tandro
