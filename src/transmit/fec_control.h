// How much parity our data frames carry (the "fec" extension, wire/fec.h), from what the line
// does to them.
//
// Parity is off to begin with, so a clean line carries exactly the frames it would without
// the extension. The first frame the remote asks for again (a NAK, a SEEK backwards) turns
// it on at the lowest level; from then on the remote's repair reports (wire/repair_report.h)
// say how many symbols its frames needed put right. From their share of the bytes sent with
// parity follows the symbol-error rate s; a codeword then holds a Poisson number of bad
// symbols, and the level chosen is the one whose parity bytes, plus twice the chance that a
// frame holds a codeword beyond its r / 2 repairable symbols (a lost frame costs the frame
// again and the reply that asks for it), cost the least against the frame's bytes, among
// those whose reach covers the worst codeword reported lately (which halves with each
// report, so that a lone burst does not hold the parity up). A frame asked for again while
// parity is on raises the level by one while no report has come yet or the worst codeword
// reported lately used all but one of the level's reach (else the frame was most likely hit
// where no parity helps), but never more than two levels above what the reports call for.
// The level comes down one step at a time, after two reports in a row that call for less
// and no frame asked for again between them; after kQuietFramesToOff frames without a
// repair or a frame asked for again, parity is off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "wire/repair_report.h"

namespace tandro {

inline constexpr uint32_t kQuietFramesToOff = 128;

class FecControl {
 public:
  // The level of the next data frame; nothing: it goes without parity.
  std::optional<size_t> level() const;

  // A data frame went out, with `covered` bytes under parity when it had any.
  void sent(size_t covered, bool with_parity);
  // The remote asked for a frame again.
  void damaged();
  // The remote's repair report.
  void report(const RepairReport& report);

  // For the Settings window and the log: parity symbols per codeword now (0: off), and the
  // symbols the remote said it repaired in our frames.
  uint8_t parity_now() const;
  uint32_t repaired_remote() const { return repaired_remote_; }

 private:
  // The level the reports call for, from the symbol-error rate and the worst codeword.
  size_t wanted_level() const;

  int level_ = -1;
  // Symbol errors per million bytes under parity, smoothed over the reports.
  uint32_t rate_ppm_ = 0;
  bool rate_known_ = false;
  uint8_t worst_ = 0;
  // Mean covered bytes of a frame with parity, in 1/16 bytes.
  uint32_t mean_covered16_ = 0;
  uint8_t lower_reports_ = 0;
  bool damaged_since_report_ = false;
  uint32_t quiet_frames_ = 0;
  uint32_t repaired_remote_ = 0;
};

}  // namespace tandro
