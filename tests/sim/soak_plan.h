// One run of the soak campaign, derived from nothing but its seed.
//
// `plan_run(seed, profile)` draws, from a generator seeded with the seed alone, everything a
// run is: the line (speed, latency), the noise level, the kinds of damage and their settings,
// the options of both ends, which ends send, the files each one sends, the keys its operator
// types, and the virtual-time bound. The same seed and profile give the same plan, so one
// seed replays one run. The plan says what it is in `describe()`.
//
// Noise levels are bit-error rates from clean to hostile; the rate-driven kinds of damage
// (bit errors, bursts, byte slips, random frame faults) take their rates from the level and
// do not occur at the clean level. The other kinds are scripted frame faults, code-letter
// hits and timed events (a stuck XOFF, a stalled sender, CTS held low, a carrier drop, an
// operator's abort), at any level. A run holds one kind alone or several combined, at most
// one timed event. Block sizes that a level would make hopeless (most frames damaged) are
// not drawn for it, so every run can finish. At its bound the line heals (its faults stop);
// a run that has not ended within the heal bound after that is a hang.
//
// A carrier drop falls in the middle of the first file and is followed by a second run over
// the same directories, in which the receiving sides resume with -R -O -K. What the host of
// each end does with the line once its program ends is drawn too (keeps it, hangs up at
// once, hangs up a few seconds later). File contents and names: soak_contents.h; the
// expected time and the bound: soak_pace.h.
//
// In a share of runs the disks fail too (sim/sim_file_system.h): the receiving ends' disks
// fill at a byte count, take short writes, or fail syncs; reads fail with EIO at either end.
// A generator of their own draws them, so the rest of a plan is the same with and without
// them. A profile may leave some of these kinds out. The transfer logs are spared.
//
// Seeds whose top 48 bits are kSweepTag form the exhaustive code-letter sweep: the seed
// names a code letter (bits 8-15) and an XOR mask of one or two bits (bits 0-7), and the run
// hits several frames of that code with that mask, with the traffic arranged so that frames
// of that code occur (a NAK and a SEEK provoked, a refused file, chat, a partial copy to
// verify, an end without files). `sweep_seeds()` lists them all.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/line_config.h"
#include "sim/scripted_keyboard.h"
#include "sim/sim_file_system.h"

namespace tandro::sim::soak {

enum class Level : uint8_t { clean, ber_1e6, ber_1e5, ber_1e4, ber_3e4, ber_1e3 };
inline constexpr int kLevelCount = 6;
const char* level_name(Level level);
// Bit errors per bit at the level (never at clean).
Ratio level_ber(Level level);

// The kinds of damage; a plan holds a set of them.
enum FaultKindBit : uint32_t {
  kBitErrors = 1u << 0,
  kBursts = 1u << 1,
  kSlips = 1u << 2,          // dropped, duplicated and inserted bytes
  kFrameRandom = 1u << 3,    // frames lost, 02h hit, code letter hit, cut short, at random
  kCodeFlips = 1u << 4,      // frames of one code letter hit by each 1-bit or 2-bit mask
  kFrameScripted = 1u << 5,  // chosen frames lost, their 02h hit, or cut short
  kXoffStuck = 1u << 6,
  kStall = 1u << 7,
  kCtsLow = 1u << 8,
  kCarrierDrop = 1u << 9,
  kAbort = 1u << 10,
  kDisk = 1u << 11,  // the disk faults below, at one end or both
};
inline constexpr int kFaultKindCount = 12;
inline constexpr uint32_t kEventKinds = kXoffStuck | kStall | kCtsLow | kCarrierDrop | kAbort;
inline constexpr uint32_t kRateKinds = kBitErrors | kBursts | kSlips | kFrameRandom;
const char* fault_kind_name(uint32_t bit);
// "bits+slips+stall", or "clean" for none.
std::string fault_kinds_text(uint32_t kinds);

// The kinds of disk fault.
enum DiskKindBit : uint32_t {
  kDiskFull = 1u << 0,
  kShortWrites = 1u << 1,
  kReadErrors = 1u << 2,
  kSyncFailures = 1u << 3,
};
inline constexpr uint32_t kAllDiskKinds = kDiskFull | kShortWrites | kReadErrors | kSyncFailures;
// "full+short", or "none".
std::string disk_kinds_text(uint32_t kinds);

inline constexpr uint64_t kSweepTag = 0xC0DE'0000ull;
inline constexpr char kSweepCodes[] = "ACDEFHKNOPQRSVZ";
uint64_t sweep_seed(char code, uint8_t mask);
bool is_sweep_seed(uint64_t seed);
// Every code letter of kSweepCodes with each of its 8 one-bit and 28 two-bit masks.
std::vector<uint64_t> sweep_seeds();

// What happens to the line when a program ends: a BBS or a terminal program keeps the
// call up; a null-modem cable (DTR drops on close) or a socket goes at once; some hosts hang
// up a little later.
enum class Host : uint8_t { stays, hangs_up, hangs_up_later };
inline constexpr uint32_t kLateHangUpMs = 3000;
const char* host_name(Host host);

struct Profile {
  const char* name;
  uint64_t max_file_bytes;
  uint32_t budget_ms;  // virtual time one direction's files may take on a clean line
  bool slow_lines;     // 2400 bps among the speeds
  uint32_t disk_kinds = kAllDiskKinds;  // the kinds of disk fault drawn
};
// The CI slice's files all fit in a receiver's write buffer, where a full disk shows only
// when the file is stored whole, just before its last block is acknowledged.
inline constexpr Profile kCiProfile{"ci", 40 * 1024, 12 * 1000, false};
inline constexpr Profile kCampaignProfile{"campaign", 4 * 1024 * 1024, 400 * 1000, true};

struct SoakFile {
  std::string name;  // as sent: the receiver stores it under this name
  std::string kind;  // how its size and contents were chosen, for reports
  std::string contents;
  bool refused = false;  // a name the receiver must turn down
  bool pinned = false;   // keeps its size whatever the time budget says
};

struct EndPlan {
  std::vector<std::string> options;  // beyond the common ones
  std::vector<SoakFile> files;
  std::map<std::string, std::string> preset;  // already in its directory at the start
  std::vector<Key> keys;
  bool full_screen = false;
  DiskFaults disk;  // of the first run (the resumed one has none)
};

struct SoakPlan {
  uint64_t seed = 0;
  const Profile* profile = &kCampaignProfile;
  Level level = Level::clean;
  uint32_t kinds = 0;
  uint32_t disk_kinds = 0;  // with kDisk
  std::string sweep;  // for sweep runs: "code 'D' mask 0x05"
  int32_t bps = 38400;
  uint32_t latency_ms = 0;
  Host host = Host::hangs_up;
  uint16_t block_size = 1024;
  std::vector<std::string> common;  // options of both ends
  EndPlan a, b;
  LineConfig line;
  std::optional<End> abort_end;  // whose operator aborts
  std::optional<End> stuck_end;  // whose output an event holds (XOFF, stall, CTS)
  // A carrier drop is followed by a resumed run with these options added.
  bool resumes = false;
  std::vector<std::string> resume_a, resume_b;
  uint32_t expected_ms = 0;  // the run's expected virtual time
  uint32_t limit_ms = 0;     // 3 x expected plus the slack of its faults: the line heals here
  uint32_t resume_limit_ms = 0;
  uint32_t heal_ms = 0;  // how long a run may go on after the heal (soak_pace.h)

  EndPlan& end(End e) { return e == End::a ? a : b; }
  const EndPlan& end(End e) const { return e == End::a ? a : b; }
  bool both_ways() const { return !a.files.empty() && !b.files.empty(); }
  // Several lines: everything drawn from the seed.
  std::string describe() const;
  // One line: level, kinds, options, files.
  std::string headline() const;
};

SoakPlan plan_run(uint64_t seed, const Profile& profile);

// The command that replays one run with its full report.
std::string replay_command(uint64_t seed, const Profile& profile);

}  // namespace tandro::sim::soak
