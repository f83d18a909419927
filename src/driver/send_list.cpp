#include "driver/send_list.h"

#include "session.h"

namespace tandro {

std::string dir_part(const std::string& path) {
  auto p = path.find_last_of('/');
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}
std::string name_part(const std::string& path) {
  auto p = path.find_last_of('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}
void SendList::build_send_list(const std::vector<std::string>&) {}
void SendList::add_send_pattern(const std::string&) {}

}  // namespace tandro
