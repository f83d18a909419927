// The end of an incoming file and the signals without payload that steer a transfer:
// 'C' (the sender has closed its file), 'K' (skip the file you are sending), 'P' (send your
// current file again) and 'Z' (the remote has sent all its files).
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
