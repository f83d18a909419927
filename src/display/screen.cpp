#include "display/screen.h"

#include <cstdarg>
#include <cstdio>

#include "session.h"

namespace tandro {

Screen::Screen(Session& session) : s_(session) {}

void Screen::print(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  put(buffer);
}
void Screen::put(std::string_view text) { s_.platform.console.write(text); }
void Screen::put_remote(std::string_view text) { put(make_printable(text)); }
void Screen::clear_to_eol() { s_.platform.console.clear_to_eol(); }
void Screen::draw_main_screen() {}
void Screen::draw_window(Window) {}
void Screen::set_window_title(Window) {}
void Screen::select_window(Window) {}
void Screen::update_incoming_title() {}
void Screen::update_outgoing_title() {}
void Screen::show_port_line() {}
void Screen::show_settings() {}
void Screen::close_display() {}
bool Screen::full_screen() const { return false; }
std::string make_printable(std::string_view t) { return std::string(t); }

}  // namespace tandro
