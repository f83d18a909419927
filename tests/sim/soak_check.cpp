#include "soak_check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>

#include "driver/main_sequence.h"
#include "link/link_watch.h"
#include "packet/receiver.h"
#include "platform/clock.h"
#include "soak_log.h"
#include "soak_pace.h"
#include "transmit/transmitter.h"
#include "wire/frame.h"
#include "wire/verify_packet.h"

namespace tandro::sim::soak {

namespace {

// One receive time-out, in ms.
constexpr uint32_t kReceiveTimeoutMs = kReceiveTimeoutTicks * 10000 / kTicksPer10Seconds;

bool has(const std::vector<std::string>& options, const char* o) {
  return std::find(options.begin(), options.end(), o) != options.end();
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string codes_text(const std::set<int>& codes) {
  std::string out;
  for (int c : codes) out += (out.empty() ? "" : ", ") + std::to_string(c);
  return "{" + out + "}";
}

// File names compared as a header carries them: case does not tell them apart.
bool same_name(const std::string& x, const std::string& y) {
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](char p, char q) {
           return std::tolower(static_cast<unsigned char>(p)) == std::tolower(static_cast<unsigned char>(q));
         });
}

bool any_fault(const Result& r, FaultKind kind) {
  return std::any_of(r.faults.begin(), r.faults.end(), [&](const FaultRecord& f) { return f.kind == kind; });
}

// True when `peer` hung up (its program ended) before `e` ended: e then saw the carrier go.
bool peer_hung_up_first(const Result& r, End e) {
  const End peer = other(e);
  for (const FaultRecord& f : r.faults) {
    if (f.kind == FaultKind::hang_up && f.dir == dir_from(peer) && f.ms <= r.end(e).end_ms) return true;
  }
  return false;
}

// The 1-based numbers of the blocks in which two contents differ.
std::vector<uint32_t> differing_blocks(const std::string& got, const std::string& want, uint32_t block_size) {
  std::vector<uint32_t> out;
  const size_t blocks = (std::max(got.size(), want.size()) + block_size - 1) / block_size;
  for (size_t b = 0; b < blocks; ++b) {
    const size_t at = b * block_size;
    const size_t n_got = at < got.size() ? std::min<size_t>(block_size, got.size() - at) : 0;
    const size_t n_want = at < want.size() ? std::min<size_t>(block_size, want.size() - at) : 0;
    if (n_got != n_want || got.compare(at, n_got, want, at, n_want) != 0) out.push_back(static_cast<uint32_t>(b + 1));
  }
  return out;
}

// Where two contents differ, for reports: the sizes and the blocks that differ, as ranges.
std::string difference(const std::string& got, const std::string& want, uint32_t block_size) {
  std::ostringstream out;
  if (got.size() != want.size()) out << got.size() << " bytes instead of " << want.size() << "; ";
  out << "blocks of " << block_size << " that differ:";
  const std::vector<uint32_t> bad = differing_blocks(got, want, block_size);
  size_t runs = 0;
  for (size_t i = 0; i < bad.size(); ++i) {
    size_t j = i;
    while (j + 1 < bad.size() && bad[j + 1] == bad[j] + 1) ++j;
    if (runs++ < 6) {
      out << " " << bad[i];
      if (j > i) out << "-" << bad[j];
    }
    i = j;
  }
  if (runs > 6) out << " ... (" << runs << " runs)";
  return out.str();
}

// What a row of the verdict table is asked about.
enum class Scope : uint8_t {
  standstill,   // the run reached its bound, the line healed long before
  logged_sent,  // a file logged sent ('h') at `end` but not received at its peer
  skipped,      // a file logged skipped ('e') at `end` that its peer was not to refuse
  corrupted,    // a file logged received ('H') at `end` that differs from the file sent
  kept_wrong,   // a partial file kept with -K at `end` whose logged part is not the file's
  exit_code,    // `end` ended with `code`, which the run's faults do not explain
};

// One case put to the table.
struct Case {
  Scope scope;
  End end = End::a;
  const SoakFile* file = nullptr;
  std::string got;          // corrupted, kept_wrong: what the receiver holds (its logged part)
  int code = 0;             // exit_code: the code
  bool everything = false;  // exit_code: every file of the phase arrived
};

class Checker {
 public:
  explicit Checker(const Phase& phase) : ph_(phase), r_(phase.result) {
    for (End e : {End::a, End::b}) logs_[index_of(e)] = parse_log(phase.log_text[index_of(e)]);
    carrier_fell_ = any_fault(r_, FaultKind::carrier_drop);
  }

  PhaseOutcome run() {
    for (End e : {End::a, End::b}) check_program(e);
    if (r_.limit_reached) hang();
    bool everything = true;
    for (End sender : {End::a, End::b}) everything &= check_direction(sender);
    out_.all_delivered = everything;
    for (End e : {End::a, End::b}) check_log(e);
    // At the bound the runner took the line away: the exit codes say nothing then.
    if (!r_.limit_reached) check_codes(everything);
    return out_;
  }

 private:
  // A row of the verdict table: a class of outcome the protocol itself cannot prevent, when
  // it applies (over the events the run recorded: frames of both directions, what was left
  // in a driver's output, the transfer logs, the files, the exit codes, the line's faults;
  // it adds what in this run made it apply), and why the protocol cannot help it.
  struct Row {
    Scope scope;
    const char* kind;
    bool (Checker::*applies)(const Case&, std::string& why) const;
    const char* reason;
  };
  static const Row kRows[];

  // Files `detail` under the first row of the case's scope that applies and returns it, or
  // returns null when none does.
  const Row* excuse(const Case& c, const std::string& detail);

  void bug(const std::string& kind, const std::string& detail) { out_.bugs.push_back({kind, detail}); }
  void inherent(const std::string& kind, const std::string& detail) { out_.inherent.push_back({kind, detail}); }
  const ParsedLog& log(End e) const { return logs_[index_of(e)]; }
  const std::vector<std::string>& options(End e) const { return ph_.options[index_of(e)]; }
  // An end with -NE offers no extension, so none is on.
  bool plain_wire() const { return has(options(End::a), "-NE") || has(options(End::b), "-NE"); }
  std::string at(End e) const { return std::string(" at ") + end_name(e); }

  // The carrier was gone at e at some point: a drop, the runner's stop, or the peer gone.
  bool carrier_gone(End e) const { return carrier_fell_ || r_.limit_reached || peer_hung_up_first(r_, e); }

  void check_program(End e) {
    const EndResult& er = r_.end(e);
    if (!er.error.empty()) bug("program failed", std::string("end ") + end_name(e) + " threw: " + er.error);
    const uint32_t wrong = ph_.audit[index_of(other(e))].crc_disagreements;
    if (wrong != 0) {
      bug("CRC check passed damage", std::to_string(wrong) + " damaged frames to " + end_name(e) +
                                         " passed the CRC check with a CRC the encoder does not write for them");
    }
  }

  void hang() {
    // The line healed at the plan's bound, and the run had the heal bound more.
    const uint32_t bound = (ph_.resumed ? ph_.plan.resume_limit_ms : ph_.plan.limit_ms) + ph_.plan.heal_ms;
    const uint32_t gap = std::max(ph_.audit[0].longest_data_gap_ms, ph_.audit[1].longest_data_gap_ms);
    char text[200];
    std::snprintf(text, sizeof text,
                  "bound of %u ms reached (expected %u ms); A %s, B %s; longest pause between data frames %u ms",
                  r_.end_ms, ph_.plan.expected_ms, r_.a.end_ms < bound ? "had ended" : "still running",
                  r_.b.end_ms < bound ? "had ended" : "still running", gap);
    if (excuse(Case{Scope::standstill, End::a, nullptr, {}, 0, false}, text) != nullptr) return;
    out_.hang = true;
    // Pauses far beyond any time-out come from the back-off, which lengthens as the
    // throughput figure falls.
    bug(gap > 120000 ? "hang (back-off pauses)" : "hang", text);
  }

  // The end of batch carries no CRC and nothing answers it. An end whose peer has ended, and
  // whose peer's 'Z' and closing Control-X run were both hit on the way, waits in its closing
  // wait for the carrier to go; a host that keeps the line never takes it away.
  bool end_of_batch_lost(const Case&, std::string& why) const {
    const uint32_t bound = r_.end_ms;
    if (ph_.plan.host != Host::stays) return false;
    for (End done : {End::a, End::b}) {
      const End waiting = other(done);
      if (r_.end(done).end_ms >= bound || r_.end(waiting).end_ms < bound) continue;
      // The waiting end had sent its own end of batch: it was in its closing wait.
      if (!hit(ph_.audit[index_of(done)], 'Z') || !has_code(ph_.audit[index_of(waiting)].sent_codes, 'Z')) continue;
      // Four Control-X in a row after the last frame would have ended the wait.
      const std::string kept = r_.from(done).trace.kept_bytes();
      const size_t last_frame = kept.rfind(static_cast<char>(kFrameEsc));
      const size_t tail = last_frame == std::string::npos ? 0 : last_frame + 1;
      if (kept.find(std::string(4, static_cast<char>(kControlX)), tail) != std::string::npos) continue;
      why = std::string("; ") + end_name(done) +
            "'s 'Z' and closing Control-X run were hit, and the host keeps the line";
      return true;
    }
    return false;
  }

  // Returns true when every file this way arrived whole and was logged sent.
  bool check_direction(End sender) {
    const End receiver = other(sender);
    const EndResult& rx_end = r_.end(receiver);
    const LineAudit& audit = ph_.audit[index_of(sender)];
    bool everything = true;
    for (const SoakFile& f : ph_.plan.end(sender).files) {
      std::vector<const LogLine*> rx, tx;
      for (const LogLine& l : log(receiver).lines) {
        if (l.incoming() && l.name() == f.name) rx.push_back(&l);
      }
      for (const LogLine& l : log(sender).lines) {
        if (!l.incoming() && l.name() == f.name) tx.push_back(&l);
      }
      const std::optional<std::string> got = rx_end.file(f.name);
      const bool rx_h = std::any_of(rx.begin(), rx.end(), [](const LogLine* l) { return l->letter == 'H'; });
      const bool tx_h = std::any_of(tx.begin(), tx.end(), [](const LogLine* l) { return l->letter == 'h'; });
      const std::string preset = ph_.plan.end(receiver).preset.count(f.name) ? " (held a copy before)" : "";
      if (f.refused) {
        if (rx_h || (got && preset.empty())) bug("refused name accepted", f.name + " arrived" + at(receiver));
        if (tx_h) bug("log disagreement", f.name + " was to be refused but is logged 'h'" + at(sender));
        continue;
      }
      ++out_.files;
      if (rx_h) {
        if (!got) {
          bug("delivered file missing", f.name + " is logged 'H' but missing" + at(receiver));
          everything = false;
        } else if (*got == f.contents) {
          ++out_.intact;
          // A resumed receiver that finds its copy identical turns the file down: the
          // sender logs it 'e' ("File skipped by remote!") while the receiver has it whole.
          const bool skipped_identical = ph_.resumed && std::any_of(tx.begin(), tx.end(), [](const LogLine* l) {
                                           return l->letter == 'e';
                                         });
          everything &= tx_h || skipped_identical;
        } else {
          everything = false;
          corrupted(f, *got, audit, receiver);
        }
        continue;
      }
      everything = false;
      if (tx_h) {
        if (!excuse(Case{Scope::logged_sent, sender, &f, {}, 0, false}, f.name + " is logged 'h'" + at(sender))) {
          bug("log disagreement", f.name + " is logged 'h'" + at(sender) + " but not 'H'" + at(receiver));
        }
      } else if (skipped(tx)) {
        // A skip the receiver never meant for this file; any other skip is its refusal.
        excuse(Case{Scope::skipped, sender, &f, {}, 0, false}, f.name + " is logged 'e'" + at(sender));
      }
      if (got) left_behind(f, *got, rx, receiver, preset);
    }
    return everything;
  }

  // Nothing answers the header of an empty file: its sender ends it at once, whether the
  // header arrives or not, and a receiver that is failing may never read it.
  bool empty_header_lost(const Case& c, std::string& why) const {
    if (!plain_wire()) return false;  // between extension ends the header is answered
    const End receiver = other(c.end);
    const int rx_code = r_.end(receiver).code;
    if (!c.file->contents.empty()) return false;
    if (hit(ph_.audit[index_of(c.end)], 'O')) {
      why = ", its header was hit";
    } else if (carrier_gone(c.end)) {
      why = ", then the carrier went";
    } else if (rx_code != 0) {
      why = ", and the receiver ended with " + std::to_string(rx_code);
    } else {
      return false;
    }
    return true;
  }

  // "File skipped by remote!" for a 'K' the receiver never sent: an end signal whose code
  // letter was hit ('C' is one bit from 'K') and which no CRC guards.
  bool skip_made_by_noise(const Case& c, std::string& why) const {
    if (!has_code(ph_.audit[index_of(other(c.end))].phantom_codes, 'K')) return false;
    why = std::string(" after a 'K' that ") + end_name(other(c.end)) + " never sent";
    return true;
  }

  // A resume reply names no file either: one for an empty file, whose sender does not wait
  // for it, is taken by the next file as its own, whose verification then runs twice; each
  // finds the copy identical and refuses the file again, and the second 'K' skips the file
  // after it.
  bool skip_of_earlier_file(const Case& c, std::string& why) const {
    if (!skipped_cleanly(tx_lines(c.end, c.file->name)) || ph_.plan.abort_end.has_value() || r_.end(c.end).code != 0 ||
        !skipped_by_earlier_refusal(c.file->name, c.end)) {
      return false;
    }
    why = std::string(" after a 'K' that ") + end_name(other(c.end)) + " sent before it read its header";
    return true;
  }

  std::vector<const LogLine*> tx_lines(End sender, const std::string& name) const {
    std::vector<const LogLine*> tx;
    for (const LogLine& l : log(sender).lines) {
      if (!l.incoming() && l.name() == name) tx.push_back(&l);
    }
    return tx;
  }

  // The receiver sent 'K's, but every one before the header of `name` first reached it, or
  // before it read that header: it never refused that file, and the skip was meant for one
  // before it.
  bool skipped_by_earlier_refusal(const std::string& name, End sender) const {
    const auto& headers = ph_.audit[index_of(sender)].headers_arrived;
    const auto h =
        std::find_if(headers.begin(), headers.end(), [&](const auto& a) { return same_name(a.name, name); });
    const auto& skips = ph_.audit[index_of(other(sender))].skips_sent_ms;
    return h != headers.end() && !skips.empty() &&
           (std::all_of(skips.begin(), skips.end(), [&](uint32_t ms) { return ms < h->ms; }) ||
            refusals_before_taking(name, other(sender)) == skips.size());
  }

  // How many 'K's (refusals) `receiver` handed to its driver before it took the header of
  // `name` (its file system's first open of that file for receiving that worked), or
  // SIZE_MAX when it never took it. A receiver reads its frames in order: a 'K' sent after
  // the header arrived on the line, while the receiver was still busy with the frames before
  // it, was still meant for the file before. A 'K' handed over in the same millisecond as the
  // open counts as before it: the one refusal that can follow an open that soon, a failed
  // write, needs a whole buffer of the file's blocks first.
  size_t refusals_before_taking(const std::string& name, End receiver) const {
    const std::string out_dir = r_.end(receiver).dir + "/out/";
    for (const FileEvent& ev : r_.end(receiver).file_events) {
      const bool receiving = ev.access == FileAccess::create_exclusive || ev.access == FileAccess::read_write;
      if (ev.close || ev.error != 0 || !receiving || ev.path.compare(0, out_dir.size(), out_dir) == 0) continue;
      const size_t slash = ev.path.find_last_of('/');
      if (!same_name(ev.path.substr(slash == std::string::npos ? 0 : slash + 1), name)) continue;
      const auto& skips = ph_.audit[index_of(receiver)].skips_queued_ms;
      return static_cast<size_t>(std::count_if(skips.begin(), skips.end(), [&](uint32_t ms) { return ms <= ev.ms; }));
    }
    return SIZE_MAX;
  }

  // Logged 'e' with no exit code behind it: skipped by the remote, not ended by an abort.
  static bool skipped_cleanly(const std::vector<const LogLine*>& tx) {
    return !tx.empty() && tx.back()->letter == 'e' && tx.back()->exit_code.value_or(0) == 0;
  }

  static bool skipped(const std::vector<const LogLine*>& tx) {
    return std::any_of(tx.begin(), tx.end(), [](const LogLine* l) { return l->letter == 'e'; });
  }

  // The block size the file went with: its header's, as sent last, else the plan's.
  uint32_t file_block_size(const SoakFile& f, End receiver) const {
    const LineAudit& audit = ph_.audit[index_of(other(receiver))];
    const auto it = audit.header_block_size.find(f.name);
    if (it != audit.header_block_size.end() && it->second != 0) return it->second;
    return block_size_for(f.contents.size(), ph_.plan.block_size);
  }

  void corrupted(const SoakFile& f, const std::string& got, const LineAudit& audit, End receiver) {
    std::string detail = f.name + " logged 'H'" + at(receiver) + " differs from the file sent: " +
                         difference(got, f.contents, file_block_size(f, receiver));
    if (const Row* row = excuse(Case{Scope::corrupted, receiver, &f, got, 0, false}, detail)) {
      ++(row->applies == &Checker::crc_escape ? out_.corrupt_escape : out_.corrupt_lost);
      return;
    }
    const uint32_t bs = file_block_size(f, receiver);
    const std::vector<uint32_t> bad = differing_blocks(got, f.contents, bs);
    ++out_.corrupt_bug;
    for (const uint32_t b : bad) {
      if (!in_lost_run(audit, got, f.contents, bs, b)) {
        detail += "; block " + std::to_string(b) + " lies outside every run after a vanished data frame";
        break;
      }
    }
    for (size_t i = 0; i < audit.code_hits.size() && i < 8; ++i) detail += "; " + describe(audit.code_hits[i]);
    bug("corrupted file", detail);
  }

  // A damaged frame of the file's direction passed the 24-bit CRC.
  bool crc_escape(const Case& c, std::string& why) const {
    const LineAudit& audit = ph_.audit[index_of(other(c.end))];
    if (audit.escapes.empty()) return false;
    why = "; " + describe(audit.escapes.front());
    return true;
  }

  // 'E' and 'F' carry no block number: with minimal blocks every wrong block lies in a run
  // after a data frame that vanished whole.
  bool lost_without_trace_row(const Case& c, std::string& why) const {
    const SoakFile& f = *c.file;
    const std::string want = c.scope == Scope::kept_wrong ? f.contents.substr(0, c.got.size()) : f.contents;
    const uint32_t bs = file_block_size(f, c.end);
    if (!lost_without_trace(c.got, want, bs, ph_.audit[index_of(other(c.end))], c.end)) return false;
    why = c.scope == Scope::kept_wrong ? " holds wrong blocks" : "";
    return true;
  }

  // Whether the bytes that differ in block b (of bs bytes) all lie in one run after a
  // vanished data frame. Runs are kept in the blocks of the header they were sent under,
  // which need not be bs: a file announced again may come in blocks of another size.
  static bool in_lost_run(const LineAudit& audit, const std::string& got, const std::string& want, uint32_t bs,
                          uint32_t b) {
    const size_t begin = static_cast<size_t>(b - 1) * bs;
    const size_t end = std::min<size_t>(begin + bs, std::max(got.size(), want.size()));
    const auto differs = [&](size_t i) { return i >= got.size() || i >= want.size() || got[i] != want[i]; };
    size_t first = begin;
    while (first < end && !differs(first)) ++first;
    size_t last = end;
    while (last > first && !differs(last - 1)) --last;
    if (first >= last) return true;
    return std::any_of(audit.lost_ranges.begin(), audit.lost_ranges.end(), [&](const LineAudit::BlockRange& r) {
      const size_t size = r.block_size != 0 ? r.block_size : bs;
      const size_t from = r.first == 0 ? 0 : static_cast<size_t>(r.first - 1) * size;
      return first >= from && last <= static_cast<size_t>(r.last) * size;
    });
  }

  // 'E' and 'F' carry no block number: when a whole data frame vanishes in front of one,
  // no receiver can tell, and the blocks from the lost one on shift. True when minimal
  // blocks were on and every wrong block lies in such a run.
  bool lost_without_trace(const std::string& got, const std::string& want, uint32_t bs, const LineAudit& audit,
                          End receiver) const {
    // Between extension ends an 'E' or 'F' is bound to its block: no shift is inherent.
    if (!has(options(receiver), "-NM") || !plain_wire()) return false;
    const std::vector<uint32_t> bad = differing_blocks(got, want, bs);
    return !bad.empty() &&
           std::all_of(bad.begin(), bad.end(), [&](uint32_t b) { return in_lost_run(audit, got, want, bs, b); });
  }

  // A file that did not arrive whole but is there under its name.
  void left_behind(const SoakFile& f, const std::string& got, const std::vector<const LogLine*>& rx, End receiver,
                   const std::string& preset) {
    if (!has(options(receiver), "-K")) {
      if (!preset.empty()) return;  // its old copy may stay
      bug("incomplete file left", f.name + " (" + std::to_string(got.size()) + " bytes) is left" + at(receiver) +
                                      " without -K; logged " +
                                      (rx.empty() ? "nothing" : std::string(1, rx.back()->letter)));
      return;
    }
    if (rx.empty()) {
      // Left by the first run, which logged it, and untouched since: a resumed receiver
      // (-R -O -K) that never gets to this file leaves it as it was.
      const auto& kept = ph_.kept[index_of(receiver)];
      const auto before = kept.find(f.name);
      if (before != kept.end() && before->second == got) return;
      if (preset.empty()) {
        bug("incomplete file left", f.name + " is" + at(receiver) + " but was never logged" +
                                        (before != kept.end() ? " (changed since the first run)" : ""));
      }
      return;
    }
    // What the log counts as received must be the start of the file.
    const size_t good = static_cast<size_t>(std::max<int64_t>(0, rx.back()->bytes));
    if (good <= got.size() &&
        excuse(Case{Scope::kept_wrong, receiver, &f, got.substr(0, good), 0, false}, f.name + " kept" + at(receiver) + " with -K")) {
      return;
    }
    if (good > got.size() || got.compare(0, good, f.contents, 0, good) != 0) {
      bug("kept partial wrong", f.name + " kept" + at(receiver) + " with -K: its first " + std::to_string(good) +
                                    " bytes (as logged) are not the file's: " +
                                    difference(got.substr(0, good), f.contents.substr(0, good),
                                               file_block_size(f, receiver)));
    }
  }

  void check_log(End e) {
    const ParsedLog& l = log(e);
    for (const std::string& line : l.malformed) bug("malformed log line", "log" + at(e) + ": \"" + line + "\"");
    size_t incomplete = 0;
    for (const LogLine& line : l.lines) {
      if ((line.letter == 'L' || line.letter == 'l') && !carrier_gone(e)) {
        bug("wrong log letter",
            std::string("'") + line.letter + "' for " + line.name() + at(e) + " though the carrier never dropped");
      }
      if (line.letter == 'E' || line.letter == 'L') ++incomplete;
      if (line.incoming() && !sent_by(other(e), line.name())) {
        bug("phantom file", line.name() + " is logged" + at(e) + " but was never sent");
      }
    }
    const std::string& shown = r_.end(e).console.transcript();
    const size_t told = count_of(shown, "was incomplete!");
    if (told < incomplete) {
      bug("incomplete file not reported",
          std::to_string(incomplete) + " files logged incomplete" + at(e) + ", " + std::to_string(told) + " reported");
    }
    // Every file opened for receiving ends in a log line, and so does every file sent,
    // however often a restart opened it again: the opens as the end's file system saw them.
    const std::string out_dir = r_.end(e).dir + "/out/";
    std::set<std::string> receiving, sending;
    for (const FileEvent& ev : r_.end(e).file_events) {
      if (ev.close || ev.error != 0) continue;
      const bool under_out = ev.path.compare(0, out_dir.size(), out_dir) == 0;
      if (ev.access == FileAccess::read && under_out) sending.insert(ev.path);
      const bool for_writing = ev.access == FileAccess::create_exclusive || ev.access == FileAccess::create_truncate ||
                               ev.access == FileAccess::read_write;
      if (for_writing && !under_out) receiving.insert(ev.path);
    }
    const size_t in_lines = static_cast<size_t>(
        std::count_if(l.lines.begin(), l.lines.end(), [](const LogLine& x) { return x.incoming(); }));
    if (in_lines < receiving.size()) {
      bug("unlogged file", std::to_string(receiving.size()) + " incoming files opened" + at(e) + ", " +
                               std::to_string(in_lines) + " logged");
    }
    const size_t out_lines = l.lines.size() - in_lines;
    if (out_lines < sending.size()) {
      bug("unlogged file", std::to_string(sending.size()) + " outgoing files opened" + at(e) + ", " +
                               std::to_string(out_lines) + " logged");
    }
  }

  bool sent_by(End e, const std::string& name) const {
    for (const SoakFile& f : ph_.plan.end(e).files) {
      if (f.name == name) return true;
    }
    return false;
  }

  // Every file this end sent is logged 'h' and nothing it received is logged incomplete.
  bool finished_all(End e) const {
    size_t sent = 0;
    for (const LogLine& l : log(e).lines) {
      if (l.letter == 'h') ++sent;
      if (l.letter == 'e' || l.letter == 'l' || l.letter == 'E' || l.letter == 'L') return false;
    }
    return sent >= ph_.plan.end(e).files.size();
  }

  // The code letters of the frames `peer` put that never went on the wire: still in its
  // driver's output when the run ended (a frame whose 02h alone left counts as held).
  uint32_t held_codes(End peer) const {
    const LineTrace& t = r_.from(peer).trace;
    std::string tail = t.unsent;
    if (!t.sent.empty() && t.sent.back().byte == kStx) tail.insert(tail.begin(), static_cast<char>(kStx));
    uint32_t codes = 0;
    for (const Frame& f : find_frames(tail)) {
      if (f.code >= 'A' && f.code <= 'Z') codes |= 1u << (f.code - 'A');
    }
    return codes;
  }

  // The peer put its end of batch, but it never went on the wire.
  bool end_of_batch_held(End peer) const {
    return has_code(held_codes(peer), 'Z') && !has_code(ph_.audit[index_of(peer)].sent_codes, 'Z');
  }

  // The peer's input was left past its high-water mark: its last XOFF was followed by no
  // XON, so its RTS stayed low as well and this end's CTS with it.
  bool input_left_full(End peer) const {
    const DirectionCounters& c = r_.from(other(peer)).counters;
    return c.xoff_sent > c.xon_sent;
  }

  // When e last took in a byte from its peer (0: never).
  uint32_t last_heard_ms(End e) const {
    const auto& arrived = r_.from(other(e)).trace.arrived;
    for (auto it = arrived.rbegin(); it != arrived.rend(); ++it) {
      if (it->fate == Fate::kept) return it->ms;
    }
    return 0;
  }

  // e's transmitter went five ACK time-outs (each at least the base wait) without a reply
  // that arrived intact: the count that stops it.
  bool timed_out_five_times(End e) const {
    const uint32_t last_reply = ph_.audit[index_of(other(e))].last_intact_reply_ms;
    return r_.end(e).end_ms >= last_reply + 5u * static_cast<uint32_t>(kAckTimeoutBaseMs);
  }

  // The peer's end-of-batch packet carries no CRC; lost, it leaves this end waiting for the
  // carrier to go, or, on a line that stays up, for the silence that gives it up (5).
  bool peer_z_hit(const Case& c, std::string& why) const {
    if ((c.code != 10 && c.code != 2 && c.code != 5) || !hit(ph_.audit[index_of(other(c.end))], 'Z')) return false;
    why = "; the peer's 'Z' was hit";
    return true;
  }

  // A peer that closes its port while its output is held (a stuck XOFF, CTS low) takes its
  // last frames with it: its close, its end of batch and its Control-X run. This end then
  // hears nothing more and gives the remote up after its silence.
  bool peer_z_held(const Case& c, std::string& why) const {
    if (c.code != 5 || !end_of_batch_held(other(c.end))) return false;
    why = "; the peer ended with its 'Z' still in its output";
    return true;
  }

  // The same held peer met by this end's transmitter: the peer reads nothing once it has
  // ended, its input fills and drops its RTS, and this end's fifth ACK time-out finds CTS
  // low (a noise-made XOFF can hold the peer's output this way).
  bool peer_z_held_input_full(const Case& c, std::string& why) const {
    if (c.code != 11 || !end_of_batch_held(other(c.end)) || !input_left_full(other(c.end))) return false;
    why = "; the peer ended with its 'Z' still in its output and its input full";
    return true;
  }

  // The same held peer, with its end of batch sent early (it had nothing to send) and its
  // operator's abort held instead: the abort never reaches this end, and its fifth ACK
  // time-out finds CTS low behind the peer's full input.
  bool peer_abort_held(const Case& c, std::string& why) const {
    const End peer = other(c.end);
    const bool aborted = ph_.plan.abort_end == peer && r_.end(peer).keys_read > 0;
    const bool held = r_.from(peer).trace.unsent.find(static_cast<char>(kControlX)) != std::string::npos;
    if (c.code != 11 || !aborted || !held || !input_left_full(peer)) return false;
    why = "; the peer aborted with its Control-X run still in its output and its input full";
    return true;
  }

  // This end gave its peer up after its silent receive time-outs while the peer's output was
  // held (CTS low, or a stall) for at least that long: the peer's last frames, its close and
  // its end of batch among them, came only after, or never.
  bool held_past_silence(const Case& c, std::string& why) const {
    constexpr uint32_t kSilence = kSilentClosingWaits * kReceiveTimeoutMs;
    const End e = c.end;
    if (c.code != 5) return false;
    // Each hold of the peer's output that lasted the silence: e heard nothing from before it
    // until its end, for that long. What the peer's output let go at the hold's end may reach
    // e while it closes, after the silence had made it give the peer up.
    for (const Hold& h : holds(other(e))) {
      if (h.end - h.start < kSilence) continue;
      if (h.end >= heard_before_ms(e, h.end) + kSilence && r_.end(e).end_ms >= h.start + kSilence) {
        why = "; the peer's output was held for five receive time-outs or more";
        return true;
      }
    }
    return false;
  }

  // When e last took in a byte from its peer before `ms` (0: never).
  uint32_t heard_before_ms(End e, uint32_t ms) const {
    uint32_t last = 0;
    for (const TraceByte& b : r_.from(other(e)).trace.arrived) {
      if (b.ms >= ms) break;
      if (b.fate == Fate::kept) last = b.ms;
    }
    return last;
  }

  // The spans in which e's output was held (CTS low, or a stall); one still on at the end runs
  // to e's end.
  struct Hold {
    uint32_t start, end;
  };
  std::vector<Hold> holds(End e) const {
    std::vector<Hold> out;
    const Dir held = dir_from(e);
    bool holding = false;
    uint32_t since = 0;
    for (const FaultRecord& f : r_.faults) {
      if (f.dir != held) continue;
      if (f.kind == FaultKind::cts_low_start || f.kind == FaultKind::stall_start) {
        holding = true;
        since = f.ms;
      }
      if ((f.kind == FaultKind::cts_low_end || f.kind == FaultKind::stall_end) && holding) {
        out.push_back({since, f.ms});
        holding = false;
      }
    }
    const uint32_t last = std::max(r_.end(End::a).end_ms, r_.end(End::b).end_ms);
    if (holding) out.push_back({since, std::max(since, last)});
    return out;
  }

  // The longest time e's own output was held, to its end.
  uint32_t longest_hold_ms(End e) const {
    uint32_t longest = 0;
    for (const Hold& h : holds(e)) longest = std::max(longest, std::min(h.end, std::max(h.start, r_.end(e).end_ms)) - h.start);
    return longest;
  }

  // e's own output was held for five ACK time-outs or more: what it sent could not leave,
  // no reply could come, and its transmitter stopped at its fifth time-out on a file.
  bool own_output_held(const Case& c, std::string& why) const {
    if (c.code != 5 || given_up_name(c.end).empty() || !timed_out_five_times(c.end) ||
        longest_hold_ms(c.end) < 5u * static_cast<uint32_t>(kAckTimeoutBaseMs)) {
      return false;
    }
    why = "; its own output was held for five ACK time-outs or more";
    return true;
  }

  // The receiver answers no damaged copy of a block it already holds, and it holds them all:
  // when every copy this end sent after the last reply it got arrived damaged, its ACK
  // time-outs run on to the fifth, while the 'C' of its finish completes the file.
  bool gave_up_on_held_file(const Case& c, std::string& why) const {
    const End e = c.end;
    const LineAudit& data = ph_.audit[index_of(e)];
    const LineAudit& replies = ph_.audit[index_of(other(e))];
    if (c.code != 5 || !c.everything || !timed_out_five_times(e) || replies.last_intact_reply_ms == 0 ||
        data.last_intact_data_ms > replies.last_intact_reply_ms) {
      return false;
    }
    why = std::string("; no data frame of ") + end_name(e) + " arrived intact after the last reply it got";
    return true;
  }

  // With ACKs off, e's transmitter stopped at its fifth ACK time-out on a file the peer
  // never heard of or had turned down without e hearing it: either no header of the file
  // reached the peer whole and the peer asked for no restart (the header vanished, its 02h
  // hit or the frame lost), or the peer had to refuse the name and a 'K' of its was hit on
  // the way. Either way the peer has no incoming file open: it ignores data packets without
  // a reply and runs no receive time-out, so nothing answers the file's blocks. (A damaged
  // header draws a 'P', and so do the blocks of a later file while an earlier one is open;
  // with ACKs on, a file nothing answered is announced again.) Returns the kind, or null.
  // The name of the file e's transmitter gave up on after its time-outs, or empty.
  std::string given_up_name(End e) const {
    const auto& lines = log(e).lines;
    const auto given_up = std::find_if(lines.rbegin(), lines.rend(), [](const LogLine& l) {
      return !l.incoming() && l.letter == 'e' && l.exit_code.value_or(0) == kExitTimeout;
    });
    return given_up == lines.rend() ? std::string() : given_up->name();
  }
  bool header_arrived(End e, const std::string& name) const {
    const auto& arrived = ph_.audit[index_of(e)].headers_arrived;
    return std::any_of(arrived.begin(), arrived.end(),
                       [&](const LineAudit::HeaderArrival& h) { return same_name(h.name, name); });
  }
  bool planned_refused(End e, const std::string& name) const {
    const auto& files = ph_.plan.end(e).files;
    return std::any_of(files.begin(), files.end(),
                       [&](const SoakFile& f) { return f.refused && same_name(f.name, name); });
  }

  const char* gave_up_unanswered(End e) const {
    if (!has_option(ph_.plan.common, "-A")) return nullptr;
    if (!timed_out_five_times(e)) return nullptr;
    const LineAudit& data = ph_.audit[index_of(e)];
    const LineAudit& peer = ph_.audit[index_of(other(e))];
    const std::string name = given_up_name(e);
    if (name.empty()) return nullptr;
    const bool arrived = header_arrived(e, name);
    if (!arrived && hit(data, 'O') && !has_code(peer.sent_codes, 'P')) {
      return kHeaderLostNoFileOpen;
    }
    const bool refused = planned_refused(e, name);
    const bool refusal_hit = has_code(peer.sent_codes, 'K') && (hit(peer, 'K') || has_code(peer.lost_codes, 'K'));
    if (arrived && refused && refusal_hit) return kRefusalLostNoFileOpen;
    return nullptr;
  }
  static constexpr const char* kHeaderLostNoFileOpen = "file header lost with no file open";
  static constexpr const char* kRefusalLostNoFileOpen = "refusal lost with no file open";

  bool unanswered(const Case& c, const char* kind, std::string& why) const {
    if (c.code != 5 || !c.everything || gave_up_unanswered(c.end) != kind) return false;
    why = std::string("; with ACKs off, ") + end_name(other(c.end)) + " had no file open for the file " +
          end_name(c.end) + " gave up on";
    return true;
  }
  bool header_lost_no_file_open(const Case& c, std::string& why) const {
    return unanswered(c, kHeaderLostNoFileOpen, why);
  }
  bool refusal_lost_no_file_open(const Case& c, std::string& why) const {
    return unanswered(c, kRefusalLostNoFileOpen, why);
  }

  // With ACKs on, a file nothing answered is announced again at each ACK time-out; a name
  // the peer must refuse draws its 'K' only from a header that arrived whole. When every
  // announcement of it was hit on the way, the peer never heard of the file, and the sender
  // stops at its fifth time-out on a file that was never to move.
  bool refused_headers_all_hit(const Case& c, std::string& why) const {
    const End e = c.end;
    if (c.code != 5 || !c.everything || has_option(ph_.plan.common, "-A") || !timed_out_five_times(e)) {
      return false;
    }
    const std::string name = given_up_name(e);
    if (name.empty() || !planned_refused(e, name) || header_arrived(e, name) || !hit(ph_.audit[index_of(e)], 'O')) {
      return false;
    }
    why = "; no header of " + name + " reached " + end_name(other(e)) + " whole";
    return true;
  }
  static constexpr const char* kRefusedHeadersAllHit = "every header of a refused name hit";

  bool planned_refusal() const {
    for (End e : {End::a, End::b}) {
      const auto& files = ph_.plan.end(e).files;
      if (std::any_of(files.begin(), files.end(), [](const SoakFile& f) { return f.refused; })) return true;
    }
    return false;
  }

  bool moved_any(End e) const {
    return std::any_of(log(e).lines.begin(), log(e).lines.end(), [](const LogLine& l) { return l.complete(); });
  }

  void check_codes(bool everything) {
    const SoakPlan& p = ph_.plan;
    const bool noisy =
        (p.level != Level::clean && (p.kinds & kRateKinds)) || (p.kinds & (kFrameRandom | kFrameScripted | kCodeFlips));
    const bool aborted = p.abort_end.has_value() && r_.end(*p.abort_end).keys_read > 0;
    for (End e : {End::a, End::b}) {
      const int code = r_.end(e).code;
      std::set<int> allowed = {0};
      std::string why = "a clean run";
      // The resumed run keeps the line's damage (only the drop is gone).
      if (noisy) allowed.insert({2, 5}), why = "a damaged line";
      // A held end whose output fills blocks and stops reading; its peer then sees CTS
      // low (its RTS drops with a full input buffer).
      if (p.kinds & (kXoffStuck | kStall)) allowed.insert({2, 5, 11}), why = "a held sender";
      if (p.kinds & kCtsLow) allowed.insert({2, 5, 11}), why = "CTS held low";
      if (aborted) {
        allowed.insert(2);
        if (e == *p.abort_end) allowed.insert(1);
        why = "an operator's abort";
      }
      // An end whose peer went away before the batch was done sees the carrier go.
      if (peer_hung_up_first(r_, e) && !everything) allowed.insert(10);
      if (carrier_fell_) {
        // An end that had finished everything of its own may have passed its last carrier
        // check before the drop.
        allowed = {10};
        why = "a carrier drop";
        if (finished_all(e)) allowed.insert(0);
      }
      if (!moved_any(e)) {
        std::set<int> raised;
        for (int c : allowed) raised.insert(std::max(c, 4));
        allowed = raised;
        why += ", no file moved";
      } else if (everything && !carrier_fell_ && !aborted) {
        allowed = {0};
        why = "every file moved";
        // Unless the peer's last bytes were held past its end and came just before its
        // hang-up.
        if (peer_hung_up_first(r_, e) && (p.kinds & (kXoffStuck | kStall | kCtsLow))) allowed.insert(10);
      }
      // A batch that ran to its end with a file left behind, in either direction (one the
      // plan has refused, or one the damage cut short), ends with 3 where it would end
      // with 0.
      if (allowed.count(0) && (planned_refusal() || !everything || noisy)) allowed.insert(3);
      if (allowed.count(code)) continue;
      std::string detail = std::string("end ") + end_name(e) + " ended with " + std::to_string(code) + ", expected " +
                           codes_text(allowed) + " after " + why;
      if (excuse(Case{Scope::exit_code, e, nullptr, {}, code, everything}, detail) != nullptr) continue;
      if (code == 10 && everything && peer_hung_up_first(r_, e) && r_.end(other(e)).code == 0) {
        // A separate kind: it follows from how the closing steps meet a host that hangs up.
        bug("exit 10 after a complete batch", detail + "; the peer had ended with 0 and hung up");
        continue;
      }
      bug("exit code", detail);
    }
  }

  const Phase& ph_;
  const Result& r_;
  ParsedLog logs_[2];
  bool carrier_fell_ = false;
  PhaseOutcome out_;
};

// The verdict table. In each scope the first row that applies files the finding; a case no
// row takes is a bug (for skips: the receiver's own refusal, no finding).
const Checker::Row Checker::kRows[] = {
    {Scope::standstill, "end of batch lost", &Checker::end_of_batch_lost,
     "the end of batch carries no CRC and nothing answers it: the end left waiting ends its closing wait only "
     "when the carrier goes, and a host that keeps the line never takes it away"},
    {Scope::logged_sent, "empty file's header lost", &Checker::empty_header_lost,
     "on the plain wire nothing answers an empty file's header: its sender ends it at once, whether the header "
     "arrives or not"},
    {Scope::skipped, "end signal made by noise", &Checker::skip_made_by_noise,
     "an end signal has no CRC, and 'C' is one bit from 'K'"},
    {Scope::skipped, "end signal of an earlier file", &Checker::skip_of_earlier_file,
     "a 'K' names no file: one sent for the file before is taken by the next"},
    {Scope::corrupted, "CRC escape", &Checker::crc_escape, "a damaged frame passed the 24-bit CRC"},
    {Scope::corrupted, "frame lost without a trace (-NM -NE)", &Checker::lost_without_trace_row,
     "on the plain wire 'E' and 'F' carry no block number: after a data frame that vanished whole the blocks "
     "shift"},
    {Scope::kept_wrong, "frame lost without a trace (-NM -NE)", &Checker::lost_without_trace_row,
     "on the plain wire 'E' and 'F' carry no block number: after a data frame that vanished whole the blocks "
     "shift"},
    {Scope::exit_code, "end of batch lost", &Checker::peer_z_hit,
     "the end of batch carries no CRC: lost, it leaves this end waiting for the carrier, or for the silence "
     "that gives the remote up"},
    {Scope::exit_code, "end of batch lost", &Checker::peer_z_held,
     "a peer that closes its port with its output held takes its close, end of batch and Control-X run with it"},
    {Scope::exit_code, "end of batch lost", &Checker::peer_z_held_input_full,
     "the held peer reads nothing more: its full input drops its RTS, and this end's transmitter meets CTS low"},
    {Scope::exit_code, "operator's abort held in the peer's output", &Checker::peer_abort_held,
     "the abort's Control-X runs stay behind the held output, and the peer's full input drops its RTS"},
    {Scope::exit_code, "remote held past the silence that gives it up", &Checker::held_past_silence,
     "a remote whose output is held longer than the silent receive time-outs is given up"},
    {Scope::exit_code, "own output held past the ACK time-outs", &Checker::own_output_held,
     "an end whose output is held longer than its five ACK time-outs hears no reply and gives its file up"},
    {Scope::exit_code, "sender gave up on a file its peer held", &Checker::gave_up_on_held_file,
     "the receiver answers no damaged copy of a block it holds, so the sender's ACK time-outs run out"},
    {Scope::exit_code, Checker::kHeaderLostNoFileOpen, &Checker::header_lost_no_file_open,
     "with ACKs off, a receiver with no file open answers no blocks: a lost header leaves them unanswered"},
    {Scope::exit_code, Checker::kRefusalLostNoFileOpen, &Checker::refusal_lost_no_file_open,
     "with ACKs off, the 'K' of a refused name is its only answer; lost, nothing answers the file's blocks"},
    {Scope::exit_code, Checker::kRefusedHeadersAllHit, &Checker::refused_headers_all_hit,
     "a name the peer must refuse draws its 'K' only from a header that arrives whole; when every "
     "announcement is hit, the sender's ACK time-outs run out on a file that was never to move"},
};

const Checker::Row* Checker::excuse(const Case& c, const std::string& detail) {
  for (const Row& row : kRows) {
    std::string why;
    if (row.scope != c.scope || !(this->*row.applies)(c, why)) continue;
    inherent(row.kind, detail + why);
    return &row;
  }
  return nullptr;
}

}  // namespace

PhaseOutcome check_phase(const Phase& phase) { return Checker(phase).run(); }

}  // namespace tandro::sim::soak
