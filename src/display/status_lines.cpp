#include "display/status_lines.h"

#include "session.h"

namespace tandro {

std::string format_duration(uint16_t) { return {}; }
void StatusLines::begin_incoming_line() {}
void StatusLines::begin_outgoing_line() {}
void StatusLines::end_line() {}
void StatusLines::show_incoming_error(const std::string&) {}
void StatusLines::show_outgoing_error(const std::string&, uint16_t) {}
void StatusLines::show_warning(const std::string&) {}
void StatusLines::show_command_line(const std::vector<std::string>&) {}
void StatusLines::show_file_line(const char*, const std::string&, uint16_t, int32_t) {}
void StatusLines::draw_progress_bar(int32_t, int32_t, uint16_t, int, const char*) {}
void StatusLines::show_file_progress(int32_t, int32_t, uint16_t) {}
void StatusLines::show_batch_status() {}

}  // namespace tandro
