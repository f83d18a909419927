#include "driver/main_sequence.h"

#include "session.h"

namespace tandro {

int16_t MainSequence::run(const std::vector<std::string>&) { return exit_code; }
void MainSequence::final_service_loop() {}
void MainSequence::close_link() {}
void MainSequence::record_program_path(const std::vector<std::string>&) {}
void MainSequence::pause_ms(uint32_t) {}

}  // namespace tandro
