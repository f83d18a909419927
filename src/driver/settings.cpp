#include "driver/settings.h"

#include "session.h"

namespace tandro {

int16_t parse_number(const std::string&) { return 0; }

void Settings::load_defaults() {
  s_.options = Options{};
  if (auto v = s_.platform.environment.variable("DSZLOG")) s_.options.log_path = *v;
  s_.options.download_dir = s_.platform.environment.current_directory();
}
void Settings::read_settings(const std::vector<std::string>& words) {
  for (size_t i = 1; i < words.size(); ++i) parse_option(words[i]);
}
void Settings::find_config_file() {}
void Settings::load_config_file(const std::string&) {}
void Settings::parse_option(const std::string& text) {
  if (text.size() >= 2 && text[0] == '-' && (text[1] == 'P' || text[1] == 'p')) s_.options.port_device = text.substr(2);
  if (text == "-NF") s_.options.full_screen = 0;
}

}  // namespace tandro
