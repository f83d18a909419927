#include "transmit/fec_control.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "wire/fec.h"

namespace tandro {

std::optional<size_t> FecControl::level() const {
  if (level_ < 0) return std::nullopt;
  return static_cast<size_t>(level_);
}

uint8_t FecControl::parity_now() const { return level_ < 0 ? 0 : kFecParity[static_cast<size_t>(level_)]; }

void FecControl::sent(size_t covered, bool with_parity) {
  if (!with_parity) return;
  const uint32_t c16 = static_cast<uint32_t>(std::min<size_t>(covered, kFecMaxCovered)) * 16;
  mean_covered16_ = mean_covered16_ == 0 ? c16 : (mean_covered16_ * 7 + c16) / 8;
  if (++quiet_frames_ >= kQuietFramesToOff) {
    // Nothing repaired and nothing asked for again for a long while: the line is clean.
    level_ = -1;
    rate_known_ = false;
    worst_ = 0;
    quiet_frames_ = 0;
  }
}

void FecControl::damaged() {
  quiet_frames_ = 0;
  damaged_since_report_ = true;
  lower_reports_ = 0;
  if (level_ < 0) {
    level_ = 0;
    return;
  }
  // Most frames lost with parity on were hit where no parity helps (a terminator or an STX
  // that noise made, or a byte lost): the reports' worst codeword says whether the parity
  // falls short, so a frame asked for again raises it only until a report has come, or
  // while the worst codeword reported fills the parity's reach.
  if (rate_known_ && worst_ + 1 < kFecParity[static_cast<size_t>(level_)] / 2) return;
  const int ceiling = std::min<int>(static_cast<int>(wanted_level()) + 2, static_cast<int>(kFecLevels) - 1);
  if (level_ < ceiling) ++level_;
}

size_t FecControl::wanted_level() const {
  // What a frame lost costs against the bytes sent: the frame again, and about as long
  // again for the reply that asks for it.
  constexpr double kLossCost = 2.0;
  const double rate = rate_known_ ? rate_ppm_ / 1e6 : 0.0;  // symbol errors a byte
  const double covered = std::max(mean_covered16_ / 16.0, 1.0);
  size_t best = kFecLevels - 1;
  double best_cost = std::numeric_limits<double>::infinity();
  for (size_t level = 0; level < kFecLevels; ++level) {
    const size_t r = kFecParity[level];
    const size_t reach = r / 2;
    if (reach < worst_) continue;  // the worst codeword of late must fit
    const double words = static_cast<double>(fec_codewords(static_cast<size_t>(covered), level));
    // Symbol errors a codeword holds on average, Poisson; the chance it holds more than
    // its reach, and that one of the frame's codewords does.
    const double mean = rate * (covered / words + static_cast<double>(r));
    double term = std::exp(-mean);
    double within = term;
    for (size_t i = 1; i <= reach; ++i) {
      term *= mean / static_cast<double>(i);
      within += term;
    }
    const double word_fails = std::clamp(1.0 - within, 0.0, 1.0);
    const double frame_lost = 1.0 - std::pow(1.0 - word_fails, words);
    const double cost = words * static_cast<double>(r) / covered + kLossCost * frame_lost;
    if (cost < best_cost) {
      best_cost = cost;
      best = level;
    }
  }
  return best;
}

void FecControl::report(const RepairReport& report) {
  repaired_remote_ += report.repaired;
  if (level_ < 0 || report.frames == 0) return;
  if (report.repaired != 0) quiet_frames_ = 0;
  const uint64_t bytes = uint64_t{report.frames} * std::max<uint32_t>(mean_covered16_, 16) / 16;
  const uint32_t rate = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{report.repaired} * 1000000 / bytes, 1000000));
  rate_ppm_ = rate_known_ ? (rate_ppm_ * 3 + rate) / 4 : rate;
  rate_known_ = true;
  // The worst codeword counts in full when it is new, and half as much each report after:
  // a burst calls for parity while bursts keep coming, not for long after a lone one.
  worst_ = std::max<uint8_t>(report.worst, static_cast<uint8_t>(worst_ / 2));
  const int wanted = static_cast<int>(wanted_level());
  if (wanted > level_) {
    level_ = wanted;
    lower_reports_ = 0;
  } else if (wanted < level_) {
    if (damaged_since_report_) {
      lower_reports_ = 0;
    } else if (++lower_reports_ >= 2) {
      --level_;
      lower_reports_ = 0;
    }
  } else {
    lower_reports_ = 0;
  }
  damaged_since_report_ = false;
}

}  // namespace tandro
