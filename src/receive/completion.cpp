#include "receive/completion.h"

#include "session.h"

namespace tandro {

void Completion::close_incoming_file() {}

bool Completion::frame_is_empty() {
  const PacketReceiver& r = s_.receiver;
  const bool empty = r.rx_pos + 1 == r.rx_len;
  s_.framing.receive_payload(nullptr, 0);
  return empty;
}

void Completion::handle_close() {
  if (frame_is_empty()) close_incoming_file();
}

void Completion::handle_skip() {
  if (frame_is_empty()) skip_requested = true;
}

void Completion::handle_restart() {
  if (frame_is_empty()) restart_requested = true;
}

void Completion::handle_end_batch() {
  if (!frame_is_empty()) return;
  remote_batch_done = true;
  s_.status.begin_incoming_line();
  s_.screen.print("%d file%s received.\r\n", files_received, files_received == 1 ? "" : "s");
}

}  // namespace tandro
