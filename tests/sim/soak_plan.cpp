/*
 * Turns a seed and a profile into the whole plan of a soak run: line, options, files, faults and
 * time limits. A sweep seed gives a nearly fixed run built around one code letter and mask. For
 * other seeds the choices are drawn in turn from one generator, so a draw added, moved or skipped
 * changes what follows it for the same seed. The pace model sizes the files first and, once the
 * faults are laid on, times the finished plan. The text functions at the end put a plan into words
 * for reports.
 */
#include "soak_plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <utility>

#include "sim/line_record.h"
#include "sim/prng.h"
#include "soak_contents.h"
#include "soak_pace.h"

namespace tandro::sim::soak {

namespace {

// The three salts differ so that one run seed starts three unrelated generators. Changing a salt
// gives the seeds other plans, and a seed noted earlier no longer replays its run.
constexpr uint64_t kPlanSalt = 0x50A4'5EED'0000'0001ull;
constexpr uint64_t kDiskPlanSalt = 0xD15C'5EED'0000'0003ull;
constexpr uint64_t kWirePlanSalt = 0x3E3E'5EED'0000'0005ull;
// Runs on the plain wire (-NE at both ends); the others let the ends agree their extensions.
constexpr uint64_t kPlainWirePercent = 25;
constexpr uint64_t kDiskRunPercent = 20;

// ---------------------------------------------------------------------------------------
// Drawing

class Draw {
 public:
  explicit Draw(uint64_t seed) : prng_(seed ^ kPlanSalt) {}
  uint64_t below(uint64_t n) { return prng_.below(n); }
  bool percent(uint64_t p) { return prng_.below(100) < p; }
  // Both ends are included. lo must not lie above hi, as the unsigned difference would wrap.
  uint64_t between(uint64_t lo, uint64_t hi) { return lo + prng_.below(hi - lo + 1); }
  // An index into weights, each as likely as its weight.
  size_t weighted(std::initializer_list<uint32_t> weights) {
    uint64_t total = 0;
    for (uint32_t w : weights) total += w;
    // x is walked down through the weights: with {8, 8, 30, 54} a draw of 20 becomes 12, then 4,
    // which is below 30, so the index is 2. A weight of 0 is never chosen.
    uint64_t x = prng_.below(total);
    size_t i = 0;
    for (uint32_t w : weights) {
      if (x < w) return i;
      x -= w;
      ++i;
    }
    return 0;
  }
  Prng& prng() { return prng_; }

 private:
  Prng prng_;
};

// ---------------------------------------------------------------------------------------
// Pieces of a plan

SoakFile draw_file(Draw& d, FileNames& names, End e, uint16_t block_size, uint64_t max_bytes) {
  // The weights add up to 100, so they read as percentages: empty, one byte, near a multiple of
  // the block size, and random.
  const size_t size_kind = d.weighted({8, 8, 30, 54});
  size_t n = 0;
  std::string size_name;
  switch (size_kind) {
    case 0:
      n = 0;
      size_name = "empty";
      break;
    case 1:
      n = 1;
      size_name = "one";
      break;
    case 2: {
      const int64_t k = static_cast<int64_t>(d.between(1, 4));
      // One byte short of the multiple, the multiple itself, or one byte over: with 1024-byte
      // blocks and k = 2 that is 2047, 2048 or 2049 bytes, the last of which needs a third block.
      const int64_t delta = static_cast<int64_t>(d.below(3)) - 1;
      n = static_cast<size_t>(std::max<int64_t>(1, k * block_size + delta));
      size_name = "mult";
      break;
    }
    default: {
      // Log-uniform from 2 bytes to the profile's largest file.
      const int top = std::max(2, static_cast<int>(std::log2(static_cast<double>(max_bytes))));
      // Each power of two is as likely as the next, so small files come up as often as large ones.
      // For max_bytes of 100000 top is 16 and bits runs from 1 to 15; bits of 15 gives 32768 to
      // 65535 bytes.
      const int bits = static_cast<int>(d.between(1, static_cast<uint64_t>(top - 1)));
      n = static_cast<size_t>(d.between(1ull << bits, (2ull << bits) - 1));
      size_name = "rand";
      break;
    }
  }
  // Four large blocks can be more than max_bytes allows. The cap wins, and the file keeps its
  // "mult" kind although its size may no longer lie near a multiple.
  n = static_cast<size_t>(std::min<uint64_t>(n, max_bytes));
  const Contents c = static_cast<Contents>(d.weighted({50, 30, 20}));
  SoakFile f;
  // The contents' name is more than a label here: wire_factor searches kind for "special" and
  // "random" to tell how much substitution adds.
  f.kind = size_name + "-" + contents_name(c);
  f.name = names.make(e, f.kind, c == Contents::text ? "txt" : "bin");
  f.contents = make_contents(d.prng(), c, n);
  return f;
}

// Keeps one end's files within the time budget of its direction.
void fit_budget(std::vector<SoakFile>& files, uint64_t budget_bytes, uint16_t block_size, bool no_sub) {
  // Files are served in order, so the first ones keep their size and later ones are cut, down to
  // nothing if need be. Refused and pinned files are passed over, neither cut nor counted.
  double used = 0;
  for (SoakFile& f : files) {
    if (f.refused || f.pinned) continue;
    const double left = static_cast<double>(budget_bytes) - used;
    double bytes = file_wire_bytes(f, block_size, no_sub);
    if (bytes > left) {
      const double per_byte = wire_factor(f, no_sub) + kFrameOverhead / block_size;
      // Solves the wire size for the payload. With 10000 bytes left, random contents and 1024-byte
      // blocks, a payload byte costs 1.02 + 14/1024, about 1.034, and (10000 - 90) / 1.034 leaves
      // room for about 9587 bytes. A file cut to nothing still costs its 90 bytes, so left can
      // fall below zero; the max keeps room from following it.
      const double room = std::max(0.0, (left - kFileOverhead) / per_byte);
      f.contents.resize(static_cast<size_t>(room));
      bytes = file_wire_bytes(f, block_size, no_sub);
    }
    used += bytes;
  }
}

Ratio scaled(Ratio r, uint64_t num, uint64_t den) { return Ratio{r.num * num, r.den * den}; }

// In rising order: 8 masks for one bit, 28 for two.
std::vector<uint8_t> masks_of(int bits) {
  std::vector<uint8_t> out;
  for (int m = 1; m < 256; ++m) {
    if (__builtin_popcount(static_cast<unsigned>(m)) == bits) out.push_back(static_cast<uint8_t>(m));
  }
  return out;
}

// Sets the faults that strike by rate. Code flips, scripted frame faults and timed events do not
// depend on the level and are added elsewhere.
void apply_rate_kinds(SoakPlan& p, Faults& f) {
  const Ratio ber = level_ber(p.level);
  if (ber.never()) return;
  // The byte-level kinds share the level between them, so that together they do about as
  // much damage as bit errors alone would.
  const uint64_t n = static_cast<uint64_t>(std::max(1, byte_kinds(p.kinds)));
  // The level is a rate per bit, and the factor 8 below makes it one per byte. At 1e-4 with all
  // three kinds n is 3: bit errors get 1/30000, bursts begin at 2/150000, and each kind of slip
  // gets 8/90000.
  if (p.kinds & kBitErrors) f.bit_error = scaled(ber, 1, n);
  // Bursts of about 20 bytes in which one bit in 8 is hit.
  if (p.kinds & kBursts) f.burst = Burst{scaled(ber, 2, 5 * n), one_in(20), one_in(8)};
  // Three kinds of slip per byte, each a third of the share.
  if (p.kinds & kSlips) f.drop = f.duplicate = f.insert = scaled(ber, 8, 3 * n);
  // Four faults, each at the full frame rate: block_cost_ms multiplies its frame_loss by 4 to
  // match. plan_timing reads the rate from lose_frame of the A to B direction alone, so both
  // directions need the same one.
  if (p.kinds & kFrameRandom) f.lose_frame = f.flip_stx = f.flip_code = f.truncate_frame = frame_rate(p.level);
}

// One mask to each of several frames of the code, one to four frames apart, so that no
// block is hit on every round of resends.
void add_code_flips(Faults& f, uint8_t code, const std::vector<uint8_t>& masks, Prng& prng) {
  // nth counts the frames of this code and rises by 1 to 4 each time, so no frame gets two masks.
  // Four masks reach frame 14 at the latest: 2 + 3 * 4.
  uint32_t nth = 1 + static_cast<uint32_t>(prng.below(2));
  for (uint8_t mask : masks) {
    f.frames.push_back(FrameFault{FaultKind::flip_code, code, nth, mask, 1});
    nth += 1 + static_cast<uint32_t>(prng.below(4));
  }
}

void add_scripted(Draw& d, Faults& f) {
  static const char kCodes[] = "DEFANSOCQR";
  const int count = static_cast<int>(d.between(1, 4));
  for (int i = 0; i < count; ++i) {
    FrameFault ff;
    ff.kind = std::array<FaultKind, 3>{FaultKind::lose_frame, FaultKind::flip_stx, FaultKind::truncate}[d.below(3)];
    // The - 1 leaves out the closing NUL of kCodes. The run may not send the drawn code nth times,
    // and the fault then stays unused.
    ff.code = static_cast<uint8_t>(kCodes[d.below(std::size(kCodes) - 1)]);
    ff.nth = static_cast<uint32_t>(d.between(1, 12));
    // Drawn for each kind of fault though it matters to truncation, so that the number of draws
    // does not hang on the kind.
    ff.keep = static_cast<uint16_t>(d.between(1, 20));
    f.frames.push_back(ff);
  }
}

std::string options_text(const std::vector<std::string>& options) {
  std::string out;
  for (const auto& o : options) out += (out.empty() ? "" : " ") + o;
  return out.empty() ? "(none)" : out;
}

uint64_t total_bytes(const std::vector<SoakFile>& files) {
  uint64_t n = 0;
  for (const SoakFile& f : files) n += f.contents.size();
  return n;
}

// What lands on the peer's disk: a refused file counts for nothing here, while total_bytes
// includes it.
uint64_t bytes_sent(const EndPlan& ep) {
  uint64_t n = 0;
  for (const SoakFile& f : ep.files) n += f.refused ? 0 : f.contents.size();
  return n;
}

// Whether a run speaks the plain wire, from a generator of its own, so that the rest of the
// plan of a seed stays what it was.
void draw_wire(SoakPlan& p) {
  Prng d(p.seed ^ kWirePlanSalt);
  if (d.below(100) < kPlainWirePercent) p.common.push_back("-NE");
}

// The disk faults of a run, from a generator of their own.
void draw_disk(SoakPlan& p, const Profile& profile) {
  Prng d(p.seed ^ kDiskPlanSalt);
  if (d.below(100) >= kDiskRunPercent) return;
  // kDiskFull stands twice and so takes two picks in five. Two picks can also fall on the same
  // kind, which leaves a run with one.
  static constexpr uint32_t kKinds[] = {kDiskFull, kDiskFull, kShortWrites, kReadErrors, kSyncFailures};
  uint32_t kinds = 0;
  const uint64_t count = 1 + d.below(2);
  for (uint64_t i = 0; i < count; ++i) kinds |= kKinds[d.below(std::size(kKinds))];
  // The profile filters after the picks, so a seed picks the same kinds under each profile and
  // merely loses those not allowed, perhaps all of them.
  kinds &= profile.disk_kinds;
  if (kinds == 0) return;
  for (End e : {End::a, End::b}) {
    DiskFaults& f = p.end(e).disk;
    // What this end writes: the files its peer sends.
    const uint64_t incoming = bytes_sent(p.end(other(e)));
    // The limit may lie up to an eighth above what arrives: with 8000 bytes incoming it falls in 0
    // to 9000, so some disks have room for the whole batch.
    if ((kinds & kDiskFull) && incoming > 0) f.full_at_bytes = d.below(incoming + incoming / 8 + 1);
    if ((kinds & kShortWrites) && incoming > 0) f.short_write = one_in(4);
    if (kinds & kReadErrors) f.read_error = one_in(1 + d.below(12));
    if ((kinds & kSyncFailures) && incoming > 0) f.sync_failure = one_in(2);
  }
  p.kinds |= kDisk;
  p.disk_kinds = kinds;
}

// Must run once the files, options, kinds and faults stand, since both time models read them;
// p.resumes has to be set by then as well.
void finish(SoakPlan& p) {
  const Timing t = plan_timing(p);
  p.expected_ms = t.expected_ms;
  // An expected 20000 ms with 60000 ms of slack gives a limit of 120000 ms. The sum is taken in 64
  // bits because expected_ms can reach 1e9, three times which is already above the cap.
  p.limit_ms = static_cast<uint32_t>(std::min<uint64_t>(3ull * t.expected_ms + t.slack_ms, 0x7FFFFFFF));
  // The resumed run carries the files again, without the drop.
  p.resume_limit_ms = p.resumes ? p.limit_ms + 60000 : 0;
  p.heal_ms = heal_bound_ms(p);
}

// ---------------------------------------------------------------------------------------
// The exhaustive code-letter sweep

SoakPlan plan_sweep(uint64_t seed, const Profile& profile) {
  // Undoes sweep_seed: the letter sits in bits 8 to 15 and the mask in bits 0 to 7, so low bits of
  // 0x4441 mean 'D' with mask 0x41.
  const char code = static_cast<char>((seed >> 8) & 0xFF);
  const uint8_t mask = static_cast<uint8_t>(seed & 0xFF);
  SoakPlan p;
  p.seed = seed;
  p.profile = &profile;
  p.kinds = kCodeFlips;
  char text[48];
  std::snprintf(text, sizeof text, "code '%c' mask 0x%02X", code, mask);
  p.sweep = text;
  p.bps = 38400;
  // A lost end of batch then ends in a carrier drop rather than a wait without end.
  p.host = Host::hangs_up_later;
  Prng prng(seed ^ kPlanSalt);
  FileNames names;
  auto add = [&](End e, const std::string& kind, Contents c, size_t n) {
    SoakFile f;
    f.kind = kind + "-" + contents_name(c);
    f.name = names.make(e, f.kind, c == Contents::text ? "txt" : "bin");
    f.contents = make_contents(prng, c, n);
    p.end(e).files.push_back(std::move(f));
  };
  // No -S is given, so the blocks have the default 1024 bytes, and this file makes exactly four of
  // them. The faults and the partial copy below count on that.
  add(End::a, "mult", Contents::random, 4 * 1024);
  // A file the receiver will refuse is what draws a 'K', the packet that skips a file. It goes
  // second, after the first file has passed.
  if (code == 'K') {
    SoakFile f;
    f.name = ".a-refused";
    f.kind = "refused";
    f.contents = make_contents(prng, Contents::random, 3000);
    f.refused = true;
    p.a.files.push_back(std::move(f));
  }
  add(End::a, "rand", Contents::random, 12000);
  add(End::a, "rand", Contents::text, 3000);
  add(End::a, "empty", Contents::random, 0);
  if (code != 'Q') add(End::b, "rand", Contents::special, 2500);
  // Every block a 'D' unless the code swept is 'E' or 'F'.
  p.common.push_back(code == 'E' || code == 'F' ? "-NM" : "-NM-");
  for (End e : {End::a, End::b}) p.line.from(e).frames.clear();
  // Only where every block goes as a 'D' is the second 'D' sure to be block 2.
  if (code != 'E' && code != 'F') {
    // Block 2 of the first file lost: block 3 draws a NAK, the last block a SEEK.
    p.line.a_to_b.frames.push_back(FrameFault{FaultKind::lose_frame, 'D', 2, 0, 1});
    p.kinds |= kFrameScripted;
  }
  if (code == 'P') {
    // The second header cut short: the receiver asks for the file again.
    p.line.a_to_b.frames.push_back(FrameFault{FaultKind::truncate, 'O', 2, 0, 8});
    p.kinds |= kFrameScripted;
  }
  if (code == 'H') {
    p.a.full_screen = true;
    for (uint32_t at : {800u, 2600u, 4400u}) {
      const auto keys = type_text(at, "chat from A\r", 60);
      p.a.keys.insert(p.a.keys.end(), keys.begin(), keys.end());
    }
  }
  // B already holds the first 2048 of the file's 4096 bytes, unchanged, so there are two whole
  // blocks to verify before the rest is sent.
  if (code == 'V') {
    p.common.push_back("-R");
    p.common.push_back("-O");
    p.b.preset[p.a.files[0].name] = p.a.files[0].contents.substr(0, 2048);
  }
  // The same mask hits four frames of the letter in each direction. In a direction that does not
  // send this letter the flips stay unused.
  for (End e : {End::a, End::b})
    add_code_flips(p.line.from(e), static_cast<uint8_t>(code), {mask, mask, mask, mask}, prng);
  // An end that is to chat must not get -NF, since typing needs the full-screen display.
  for (End e : {End::a, End::b}) {
    if (!p.end(e).full_screen) p.end(e).options.push_back("-NF");
  }
  finish(p);
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------------------

const char* host_name(Host host) {
  switch (host) {
    case Host::stays: return "host stays on line";
    case Host::hangs_up: return "host hangs up at once";
    case Host::hangs_up_later: return "host hangs up after 3 s";
  }
  return "?";
}

const char* level_name(Level level) {
  switch (level) {
    case Level::clean: return "clean";
    case Level::ber_1e6: return "1e-6";
    case Level::ber_1e5: return "1e-5";
    case Level::ber_1e4: return "1e-4";
    case Level::ber_3e4: return "3e-4";
    case Level::ber_1e3: return "1e-3";
  }
  return "?";
}

// Both the faults laid on the line and damage_per_bit in the time model take the rate from here,
// so the limits follow when a level changes.
Ratio level_ber(Level level) {
  switch (level) {
    case Level::clean: return Ratio{};
    case Level::ber_1e6: return one_in(1000000);
    case Level::ber_1e5: return one_in(100000);
    case Level::ber_1e4: return one_in(10000);
    case Level::ber_3e4: return ratio(3, 10000);
    case Level::ber_1e3: return one_in(1000);
  }
  return Ratio{};
}

// Takes a single bit; a combination of kinds gives "?". fault_kinds_text splits one up and asks
// for each bit in turn.
const char* fault_kind_name(uint32_t bit) {
  switch (bit) {
    case kBitErrors: return "bits";
    case kBursts: return "bursts";
    case kSlips: return "slips";
    case kFrameRandom: return "frames";
    case kCodeFlips: return "codeflips";
    case kFrameScripted: return "scripted";
    case kXoffStuck: return "xoff";
    case kStall: return "stall";
    case kCtsLow: return "ctslow";
    case kCarrierDrop: return "carrier";
    case kAbort: return "abort";
    case kDisk: return "disk";
  }
  return "?";
}

std::string disk_kinds_text(uint32_t kinds) {
  // The names stand in the order of the disk kinds' bits, lowest first: a value of 5 gives
  // "full+eio". A new kind needs its name at the place of its bit and a higher loop bound.
  static const char* const kNames[] = {"full", "short", "eio", "sync"};
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (kinds & (1u << i)) out += (out.empty() ? "" : "+") + std::string(kNames[i]);
  }
  return out.empty() ? "none" : out;
}

std::string fault_kinds_text(uint32_t kinds) {
  std::string out;
  for (int i = 0; i < kFaultKindCount; ++i) {
    if (kinds & (1u << i)) out += (out.empty() ? "" : "+") + std::string(fault_kind_name(1u << i));
  }
  return out.empty() ? "clean" : out;
}

uint64_t sweep_seed(char code, uint8_t mask) {
  // The letter goes through uint8_t first, or a negative char would spread its sign bits over the
  // tag.
  return kSweepTag << 16 | static_cast<uint64_t>(static_cast<uint8_t>(code)) << 8 | mask;
}

// The whole upper part must equal the tag, so the 65536 seeds that share it are not open to
// ordinary runs.
bool is_sweep_seed(uint64_t seed) { return (seed >> 16) == kSweepTag; }

std::vector<uint64_t> sweep_seeds() {
  std::vector<uint64_t> out;
  for (const char* c = kSweepCodes; *c != '\0'; ++c) {
    // 8 masks of one bit and 28 of two make 36 runs for each letter.
    for (int bits : {1, 2}) {
      for (uint8_t m : masks_of(bits)) out.push_back(sweep_seed(*c, m));
    }
  }
  return out;
}

// The order of the steps matters: the damage level limits the block size, both set the pace that
// sizes the files, and the files' load on the line places the timed events.
SoakPlan plan_run(uint64_t seed, const Profile& profile) {
  if (is_sweep_seed(seed)) return plan_sweep(seed, profile);
  Draw d(seed);
  SoakPlan p;
  p.seed = seed;
  // The plan keeps the address, and describe reads through it, so the profile must outlive the
  // plan.
  p.profile = &profile;

  // The line.
  p.bps = profile.slow_lines ? std::array<int32_t, 4>{2400, 9600, 38400, 115200}[d.weighted({10, 25, 35, 30})]
                             : std::array<int32_t, 3>{9600, 38400, 115200}[d.weighted({25, 40, 35})];
  p.latency_ms = std::array<uint32_t, 3>{0, 10, 60}[d.weighted({60, 20, 20})];
  p.level = static_cast<Level>(d.weighted({16, 14, 20, 20, 15, 15}));

  // The kinds of damage: one alone, or bit errors with others; at most one timed event.
  static constexpr uint32_t kAlone[] = {kBitErrors,   kBitErrors,   kBitErrors,     kBursts,    kSlips,
                                        kFrameRandom, kCodeFlips,   kFrameScripted, kXoffStuck, kStall,
                                        kCtsLow,      kCarrierDrop, kAbort};
  static constexpr uint32_t kOthers[] = {kBursts, kSlips, kFrameRandom, kCodeFlips, kFrameScripted};
  static constexpr uint32_t kEvents[] = {kXoffStuck, kStall, kCtsLow, kCarrierDrop, kAbort};
  if (d.percent(40)) {
    // Three of the 13 entries are bit errors, which therefore come up three times as often as any
    // other kind alone.
    p.kinds = kAlone[d.below(std::size(kAlone))];
  } else {
    p.kinds = kBitErrors;
    const int extra = static_cast<int>(d.between(1, 3));
    // The same kind may be picked again, so a run has one to three of these.
    for (int i = 0; i < extra; ++i) p.kinds |= kOthers[d.below(std::size(kOthers))];
    if (d.percent(35)) p.kinds |= kEvents[d.below(std::size(kEvents))];
  }
  // A clean level has no rate to apply, and a kind left standing would name damage that does not
  // happen. A run of bit errors alone thus becomes one with no line damage.
  if (p.level == Level::clean) p.kinds &= ~kRateKinds;

  // Options of both ends. Block sizes that the level would make hopeless are not drawn.
  const double per_bit = damage_per_bit(p.level, p.kinds);
  static constexpr uint16_t kSizes[] = {2, 128, 1024, 4096};
  // The loop below steps down while fewer than one frame in five would arrive whole. At 1e-4 of
  // damage per bit a 4096-byte block gets through with a chance of about 0.014, so it becomes
  // 1024, with about 0.34. It stops at 128; blocks of 2 bytes come from the draw alone.
  size_t size_index = d.weighted({8, 25, 42, 25});
  while (size_index > 1 && frame_ok(kSizes[size_index], per_bit) < 0.2) --size_index;
  p.block_size = kSizes[size_index];
  if (p.block_size != 1024 || d.percent(50)) p.common.push_back("-S" + std::to_string(p.block_size));
  // Case 1, the most likely, adds no option and leaves the window at 8, which ack_window takes as
  // the default.
  switch (d.weighted({15, 55, 15, 15})) {
    case 0: p.common.push_back("-W1"); break;
    case 2: p.common.push_back("-W64"); break;
    case 3: p.common.push_back("-A"); break;
    default: break;
  }
  if (d.percent(40)) p.common.push_back("-NM");
  if (d.percent(20)) p.common.push_back("-NC");
  if (d.percent(8)) p.common.push_back("-HX");
  // A carrier drop has a resumed run of its own, which starts from what the first run left behind.
  // With a drop planned the percent draw is not made at all.
  const bool partial_copy = !(p.kinds & kCarrierDrop) && d.percent(5);
  if (partial_copy) {
    p.common.push_back("-R");
    p.common.push_back("-O");
  } else if (d.percent(10)) {
    p.common.push_back("-R");
  }
  const bool no_sub = has_option(p.common, "-NC");
  p.host = static_cast<Host>(d.weighted({40, 40, 20}));

  // Who sends what.
  const bool both_ways = d.percent(50);
  FileNames names;
  // The files of a direction fit its time budget at the level's pace.
  const double clean_block_ms = block_cost_ms(p.block_size, 0, 0, p.bps);
  // How many times longer a block takes on the damaged line than on a clean one. The frame rate
  // comes from the level because p.line holds no faults yet.
  const double pace =
      block_cost_ms(p.block_size, per_bit, (p.kinds & kFrameRandom) ? as_double(frame_rate(p.level)) : 0, p.bps) /
      clean_block_ms;
  // A byte takes 10 bits on the line, hence 10000 for ms times bps. A budget of 20000 ms at 9600
  // bps is 19200 bytes, and a pace of 2 halves that to 9600.
  const uint64_t budget = static_cast<uint64_t>(static_cast<double>(profile.budget_ms) * p.bps / 10000.0 / pace);
  // With 2-byte blocks a payload byte costs 1 + 14/2 = 8 bytes on the wire, so the largest file is
  // an eighth of the budget.
  const double wire_per_byte = 1.0 + kFrameOverhead / p.block_size;
  const uint64_t max_file =
      std::min<uint64_t>(profile.max_file_bytes, static_cast<uint64_t>(static_cast<double>(budget) / wire_per_byte));
  for (End e : {End::a, End::b}) {
    if (e == End::b && !both_ways) break;
    EndPlan& ep = p.end(e);
    const int count = static_cast<int>(d.between(1, 4));
    for (int i = 0; i < count; ++i) ep.files.push_back(draw_file(d, names, e, p.block_size, max_file));
    if (d.percent(4)) {
      SoakFile f;
      f.name = "." + names.make(e, "x-refused", "bin");
      f.kind = "refused";
      f.contents = make_contents(d.prng(), Contents::random, d.between(1, 5000));
      f.refused = true;
      // Any place will do, before the first file and after the last included.
      ep.files.insert(ep.files.begin() + static_cast<long>(d.below(ep.files.size() + 1)), std::move(f));
    }
  }
  if (p.kinds & kCarrierDrop) {
    // The drop must find the first file well under way.
    SoakFile& first = p.a.files.front();
    // The file in front may be the refused one, so it is turned into an ordinary file with a kind,
    // name and contents of its own.
    first.refused = false;
    const size_t want = std::max<size_t>(8ull * p.block_size, first.contents.size());
    // At least eight blocks, even when max_file is smaller; pinned then keeps fit_budget from
    // cutting it.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(want, std::max<uint64_t>(max_file, 8ull * p.block_size)));
    first.kind = "big-random";
    first.name = names.make(End::a, first.kind, "bin");
    first.contents = make_contents(d.prng(), Contents::random, n);
    first.pinned = true;
  }
  // Must come before the partial copy and the drop point are worked out, as both go by the final
  // size of the first file.
  for (End e : {End::a, End::b}) fit_budget(p.end(e).files, budget, p.block_size, no_sub);
  if (partial_copy) {
    // The receiver holds the start of the first file, and something else after it.
    const SoakFile& f = p.a.files.front();
    std::string copy = f.contents.substr(0, f.contents.size() / 2);
    // Up to one byte less than two blocks of random data follow the good half, so the copy can end
    // in the middle of a block.
    copy += make_contents(d.prng(), Contents::random, d.below(2 * p.block_size));
    p.b.preset[f.name] = copy;
  }
  for (End e : {End::a, End::b}) {
    if (d.percent(25)) p.end(e).options.push_back("-K");
  }
  if (d.percent(8)) {
    // Chat needs the full-screen display.
    const End e = d.percent(50) ? End::a : End::b;
    p.end(e).full_screen = true;
    // Three lines of chat, at 700, 3200 and 5700 ms, each up to 499 ms later.
    for (uint32_t at = 700; at < 700 + 3 * 2500; at += 2500) {
      const auto keys = type_text(at + static_cast<uint32_t>(d.below(500)), "soak chat\r", 80);
      p.end(e).keys.insert(p.end(e).keys.end(), keys.begin(), keys.end());
    }
  }
  for (End e : {End::a, End::b}) {
    if (!p.end(e).full_screen) p.end(e).options.push_back("-NF");
  }

  // The damage.
  for (End e : {End::a, End::b}) apply_rate_kinds(p, p.line.from(e));
  if (p.kinds & kCodeFlips) {
    // Letters a run can be expected to send: 'E' and 'F' need -NM, and the replies 'N' and 'S' are
    // added when damage gives the receiver cause to send them.
    std::string codes = "ACDORZ";
    if (has_option(p.common, "-NM")) codes += "EF";
    if (per_bit > 0) codes += "NS";
    const uint8_t code = static_cast<uint8_t>(codes[d.below(codes.size())]);
    std::vector<uint8_t> masks = masks_of(d.percent(50) ? 1 : 2);
    // Shuffled by hand from the plan's generator: the result of std::shuffle may differ between
    // libraries, and a seed must give the same plan everywhere.
    for (size_t i = masks.size(); i > 1; --i) std::swap(masks[i - 1], masks[d.below(i)]);
    for (End e : {End::a, End::b}) add_code_flips(p.line.from(e), code, masks, d.prng());
  }
  if (p.kinds & kFrameScripted) add_scripted(d, p.line.from(d.percent(50) ? End::a : End::b));

  // Timed events fall while the files move.
  const uint32_t data_ms = std::max<uint32_t>(600, plan_timing(p).data_ms);
  // Within the first 70 percent of the data time, after 300 ms for the start: 600 ms of data puts
  // the event between 300 and 720 ms.
  const uint32_t at = static_cast<uint32_t>(d.between(300, 300 + data_ms * 7 / 10));
  const uint32_t ack_ms = ack_timeout_ms(p.block_size, p.bps);
  // The last choice is longer than the five ACK time-outs after which a transmitter gives up; the
  // first is a short pause.
  const uint32_t hold = std::array<uint32_t, 3>{1500, 15000, 6 * ack_ms + 10000}[d.below(3)];
  const End sender = p.both_ways() && d.percent(50) ? End::b : End::a;
  if (p.kinds & kXoffStuck) {
    p.line.from(sender).inject_xoff_at_ms = at;
    // An XOFF placed in the sender's direction stops the end that reads it, the other one. A stall
    // or low CTS holds up the sender itself.
    p.stuck_end = other(sender);
  }
  if (p.kinds & kStall) {
    p.line.from(sender).stall = between_ms(at, at + hold);
    p.stuck_end = sender;
  }
  if (p.kinds & kCtsLow) {
    p.line.from(sender).cts_low = between_ms(at, at + hold);
    p.stuck_end = sender;
  }
  if (p.kinds & kAbort) {
    p.abort_end = d.percent(50) ? End::a : End::b;
    const auto keys = control_x_abort(at);
    EndPlan& ep = p.end(*p.abort_end);
    ep.keys.insert(ep.keys.end(), keys.begin(), keys.end());
    // The end may have chat keys from before and after the abort. The stable sort puts them in
    // order of time and keeps keys of equal time as they were typed.
    std::stable_sort(ep.keys.begin(), ep.keys.end(), [](const Key& x, const Key& y) { return x.at_ms < y.at_ms; });
  }
  if (p.kinds & kCarrierDrop) {
    const double first_wire = file_wire_bytes(p.a.files.front(), p.block_size, no_sub);
    // The drop comes before the first file is through. Eight blocks of 1024 random bytes make
    // about 8558 bytes on the wire, so it falls between 200 and 6618 bytes.
    p.line.a_to_b.carrier_drop_after_bytes = 200 + d.below(static_cast<uint64_t>(first_wire * 0.75) + 1);
    p.resumes = true;
    for (End e : {End::a, End::b}) {
      // The earlier draw may have given this end -K already, and it should not stand there twice.
      if (!has_option(p.end(e).options, "-K")) p.end(e).options.push_back("-K");
    }
    p.resume_a = {"-R"};
    p.resume_b = {"-R", "-O", "-K"};
    // With files going both ways A has partial files to take up as well, so it needs the
    // receiver's options too.
    if (p.both_ways()) p.resume_a = p.resume_b;
  }
  // Needs the final files, because the point where a disk fills is drawn from the bytes its end
  // will receive.
  draw_disk(p, profile);
  draw_wire(p);
  finish(p);
  return p;
}

std::string replay_command(uint64_t seed, const Profile& profile) {
  // The name is compared too, so that a copy of the CI profile with other disk kinds is still
  // known as CI. The difference in disk_kinds then adds --disk-all.
  const bool ci = &profile == &kCiProfile || std::string(profile.name) == "ci";
  const Profile& base = ci ? kCiProfile : kCampaignProfile;
  char text[112];
  std::snprintf(text, sizeof text, "scripts/soak 1 %llu%s%s --verbose", static_cast<unsigned long long>(seed),
                ci ? " --ci" : "", profile.disk_kinds != base.disk_kinds ? " --disk-all" : "");
  return text;
}

std::string SoakPlan::headline() const {
  std::ostringstream out;
  out << "seed " << seed;
  if (!sweep.empty()) out << " (sweep: " << sweep << ")";
  out << ": " << level_name(level) << " " << fault_kinds_text(kinds);
  if (kinds & kDisk) out << " (" << disk_kinds_text(disk_kinds) << ")";
  out << "; " << bps << " bps";
  if (latency_ms) out << " +" << latency_ms << " ms";
  out << ", " << host_name(host);
  out << "; " << options_text(common) << "; A " << a.files.size() << " files " << total_bytes(a.files) << " B, B "
      << b.files.size() << " files " << total_bytes(b.files) << " B";
  return out.str();
}

std::string SoakPlan::describe() const {
  std::ostringstream out;
  out << headline() << "\n";
  out << "  profile " << profile->name << ", expected " << expected_ms << " ms, bound " << limit_ms << " ms\n";
  for (End e : {End::a, End::b}) {
    const EndPlan& ep = end(e);
    out << "  end " << end_name(e) << ": options " << options_text(ep.options)
        << (ep.full_screen ? ", full screen" : "") << (ep.keys.empty() ? "" : ", keys typed") << "\n";
    for (const SoakFile& f : ep.files) {
      out << "    sends " << f.name << " (" << f.kind << ", " << f.contents.size() << " bytes)"
          << (f.refused ? " to be refused" : "") << "\n";
    }
    for (const auto& [name, contents] : ep.preset)
      out << "    holds " << name << " (" << contents.size() << " bytes)\n";
  }
  for (End e : {End::a, End::b}) {
    const Faults& f = line.from(e);
    // Faults are gathered apart from out so that a direction without any gets no line.
    std::ostringstream x;
    auto rate = [&](const char* name, const Ratio& r) {
      if (!r.never()) x << " " << name << " " << r.num << "/" << r.den;
    };
    rate("bit", f.bit_error);
    rate("burst-enter", f.burst.enter);
    rate("drop", f.drop);
    rate("dup", f.duplicate);
    rate("insert", f.insert);
    rate("lose-frame", f.lose_frame);
    rate("flip-stx", f.flip_stx);
    rate("flip-code", f.flip_code);
    rate("truncate", f.truncate_frame);
    for (const FrameFault& ff : f.frames) {
      // A fault with code 0 is shown as '*'.
      x << " " << fault_name(ff.kind) << "('" << static_cast<char>(ff.code ? ff.code : '*') << "' #" << ff.nth;
      if (ff.kind == FaultKind::flip_code || ff.kind == FaultKind::flip_stx) {
        char m[8];
        std::snprintf(m, sizeof m, " ^%02X", ff.mask);
        x << m;
      }
      if (ff.kind == FaultKind::truncate) x << " keep " << ff.keep;
      x << ")";
    }
    if (f.inject_xoff_at_ms) x << " xoff at " << *f.inject_xoff_at_ms << " ms";
    if (f.stall.from_ms != kNever) x << " stall " << f.stall.from_ms << ".." << f.stall.until_ms << " ms";
    if (f.cts_low.from_ms != kNever) x << " cts-low " << f.cts_low.from_ms << ".." << f.cts_low.until_ms << " ms";
    if (f.carrier_drop_after_bytes) x << " carrier drop after " << *f.carrier_drop_after_bytes << " bytes";
    if (!x.str().empty()) out << "  " << dir_name(dir_from(e)) << ":" << x.str() << "\n";
  }
  for (End e : {End::a, End::b}) {
    const DiskFaults& d = end(e).disk;
    if (!d.any()) continue;
    out << "  disk of " << end_name(e) << ":";
    if (d.full_at_bytes) out << " full at " << *d.full_at_bytes << " bytes";
    if (!d.short_write.never()) out << " short writes " << d.short_write.num << "/" << d.short_write.den;
    if (!d.read_error.never()) out << " EIO on reads " << d.read_error.num << "/" << d.read_error.den;
    if (!d.sync_failure.never()) out << " failed syncs " << d.sync_failure.num << "/" << d.sync_failure.den;
    out << "\n";
  }
  if (abort_end) out << "  operator of " << end_name(*abort_end) << " aborts\n";
  if (resumes) {
    out << "  then a resumed run: A " << options_text(resume_a) << ", B " << options_text(resume_b) << ", bound "
        << resume_limit_ms << " ms\n";
  }
  return out.str();
}

}  // namespace tandro::sim::soak
