#include "driver/usage.h"

#include "driver/program_end.h"
#include "session.h"

namespace tandro {

void Usage::show_usage(const char*, const std::string&) { throw ProgramEnd{0}; }
void Usage::wait_for_enter() {}

}  // namespace tandro
