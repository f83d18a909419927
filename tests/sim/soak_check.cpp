#include "soak_check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>

#include "driver/main_sequence.h"
#include "link/link_watch.h"
#include "packet/framing.h"
#include "packet/receiver.h"
#include "platform/clock.h"
#include "receive/recovery.h"
#include "soak_log.h"
#include "soak_pace.h"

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
  void bug(const std::string& kind, const std::string& detail) { out_.bugs.push_back({kind, detail}); }
  void inherent(const std::string& kind, const std::string& detail) { out_.inherent.push_back({kind, detail}); }
  const ParsedLog& log(End e) const { return logs_[index_of(e)]; }
  const std::vector<std::string>& options(End e) const { return ph_.options[index_of(e)]; }
  std::string at(End e) const { return std::string(" at ") + end_name(e); }

  // The carrier was gone at e at some point: a drop, the runner's stop, or the peer gone.
  bool carrier_gone(End e) const { return carrier_fell_ || r_.limit_reached || peer_hung_up_first(r_, e); }

  void check_program(End e) {
    const EndResult& er = r_.end(e);
    if (!er.error.empty()) bug("program failed", std::string("end ") + end_name(e) + " threw: " + er.error);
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
    std::string why;
    if (end_of_batch_lost(bound, why)) {
      inherent("end of batch lost", text + why);
      return;
    }
    if (window_worn_down(bound, why)) {
      inherent("window worn down by stale replies", text + why);
      return;
    }
    if (verification_restarted(bound, why)) {
      inherent("verification restarted by damaged VERIFY packets", text + why);
      return;
    }
    out_.hang = true;
    // Pauses far beyond any time-out come from the back-off, which lengthens as the
    // throughput figure falls.
    bug(gap > 120000 ? "hang (back-off pauses)" : "hang", text);
  }

  // The end of batch carries no CRC and nothing answers it. An end whose peer has ended, and
  // whose peer's 'Z' and closing Control-X run were both hit on the way, waits in its closing
  // wait for the carrier to go; a host that keeps the line never takes it away.
  bool end_of_batch_lost(uint32_t bound, std::string& why) const {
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

  // The reply rules count in blocks: a NAK again at distances 10 to 50, a SEEK from 60, a
  // SEEK ahead over more than 4 blocks already held. When a round trip spans 60 blocks or
  // more, the repeats and the SEEKs arrive after the sender has acted on the first reply;
  // one that points behind it is a SEEK backwards, which costs a back-off, and each back-off
  // lowers the ACK window for the rest of the run. Worn down to 1, the window lets one block
  // go per round trip, and a long file of small blocks can outlast the bound while its data
  // never stops moving.
  bool window_worn_down(uint32_t bound, std::string& why) const {
    const SoakPlan& p = ph_.plan;
    const uint32_t window = ack_window(p);
    if (window < 2) return false;
    const uint32_t timeout = ack_timeout_ms(p.block_size, p.bps);
    if (window_at_one_still_moving(bound, timeout, why)) return true;
    if (round_trip_blocks(p) < 60) return false;
    for (End sender : {End::a, End::b}) {
      const LineAudit& a = ph_.audit[index_of(sender)];
      if (r_.end(sender).end_ms < bound) continue;
      // Back-offs enough to bring the window to 1; no time-out's standstill; still sending.
      if (a.data_pauses + 1 < window || a.longest_data_gap_ms >= timeout || a.last_data_ms + timeout < bound) continue;
      char text[160];
      std::snprintf(text, sizeof text,
                    "; a round trip spans %.0f blocks, and %u back-off pauses of %c's data brought its window of %u "
                    "to 1",
                    round_trip_blocks(p), a.data_pauses, end_name(sender), window);
      why = text;
      return true;
    }
    return false;
  }

  // A damaged VERIFY packet draws a resume reply, and the sender covers its file again from
  // block 1; the receiver decides only in the packet that holds the first block its copy
  // does not share. A pass gets there only when every packet up to it arrives whole: with
  // small blocks (a packet covers 100) and a copy that goes far into the file, on a damaged
  // line, the verification can go on past any bound, both ends busy all the while. True
  // when, for a sender whose peer holds a copy of the file of its latest verification,
  // every restart follows a VERIFY packet that was hit, no pass of that file's reached its
  // deciding packet, and the verification took what the bound leaves beyond the expected
  // time of the run. The copies of files still to come decide nothing here.
  bool verification_restarted(uint32_t bound, std::string& why) const {
    for (End sender : {End::a, End::b}) {
      const LineAudit& a = ph_.audit[index_of(sender)];
      if (a.verify_restarts == 0 || a.verify_restarts > a.verify_hits) continue;
      if (a.last_verify_ms - a.first_verify_ms + ph_.plan.expected_ms < bound) continue;
      uint32_t deciding = 0;  // first block of the earliest packet that decides
      for (const SoakFile& f : ph_.plan.end(sender).files) {
        if (!a.verify_file.empty() && !same_name(f.name, a.verify_file)) continue;
        const std::string* copy = held_copy(other(sender), f.name);
        if (copy == nullptr) continue;
        const uint32_t bs = block_size_for(f.contents.size(), ph_.plan.block_size);
        const std::vector<uint32_t> differ = differing_blocks(copy->substr(0, f.contents.size()), f.contents, bs);
        const uint32_t blocks = block_count(f.contents.size(), bs);
        const uint32_t decides = differ.empty() ? blocks : differ.front();
        if (decides == 0) continue;
        const uint32_t packet = (decides - 1) / kVerifyMaxCrcs * kVerifyMaxCrcs + 1;
        deciding = deciding == 0 ? packet : std::min(deciding, packet);
      }
      if (deciding == 0 || a.verify_furthest >= deciding) continue;
      char text[200];
      std::snprintf(text, sizeof text,
                    "; %c's verification began again %u times after %u hit VERIFY packets of %u, over %u ms, and "
                    "never reached the packet from block %u that decides",
                    end_name(sender), a.verify_restarts, a.verify_hits, a.verify_sent,
                    a.last_verify_ms - a.first_verify_ms, deciding);
      why = text;
      return true;
    }
    return false;
  }

  // The same wear on a shorter round trip: a SEEK ahead over blocks already held, sent when
  // copies the sender resent for repeated NAKs arrive, reaches a sender that has moved on
  // and is a SEEK backwards. Once the window is 1, every reply lost on the way stops the
  // data for one ACK time-out (or one receive time-out of the receiver), and a long file
  // of small blocks can outlast the bound. True when the sender showed its window at 1,
  // its data never stood still for two time-outs in a row, and it was still sending new
  // blocks. Two in a row means two of the sender's, or one of each end's: an output held
  // by an XOFF that noise made is released only at the sender's ACK time-out, and the
  // reply to the receiver's receive time-out, arriving just before it, puts it off once.
  bool window_at_one_still_moving(uint32_t bound, uint32_t timeout, std::string& why) const {
    const uint32_t standstill = timeout + std::max(timeout, kReceiveTimeoutMs);
    for (End sender : {End::a, End::b}) {
      const LineAudit& a = ph_.audit[index_of(sender)];
      if (r_.end(sender).end_ms < bound) continue;
      if (count_of(r_.end(sender).console.transcript(), "Window: 1  ") == 0) continue;
      if (a.longest_data_gap_ms >= standstill || a.last_new_block_ms + 2 * timeout < bound) continue;
      char text[200];
      std::snprintf(text, sizeof text,
                    "; back-offs brought %c's window to 1, its data never stood still for two time-outs, and it "
                    "sent a new block at %u ms",
                    end_name(sender), a.last_new_block_ms);
      why = text;
      return true;
    }
    return false;
  }

  // The copy of a file that `e` held before this phase began: planned, or left by the first run.
  const std::string* held_copy(End e, const std::string& name) const {
    const auto& held = ph_.resumed ? ph_.kept[index_of(e)] : ph_.plan.end(e).preset;
    const auto it = held.find(name);
    return it == held.end() ? nullptr : &it->second;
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
      const int rx_code = rx_end.code;
      if (tx_h && f.contents.empty() && (hit(audit, 'O') || carrier_gone(sender) || rx_code != 0)) {
        // Nothing answers the header of an empty file: its sender ends it at once, whether
        // the header arrives or not, and a receiver that is failing may never read it.
        const std::string why = hit(audit, 'O')    ? ", its header was hit"
                                : carrier_gone(sender) ? ", then the carrier went"
                                                       : ", and the receiver ended with " + std::to_string(rx_code);
        inherent("empty file's header lost", f.name + " is logged 'h'" + at(sender) + why);
      } else if (tx_h) {
        bug("log disagreement", f.name + " is logged 'h'" + at(sender) + " but not 'H'" + at(receiver));
      } else if (skipped(tx) && has_code(ph_.audit[index_of(receiver)].phantom_codes, 'K')) {
        // "File skipped by remote!" for a 'K' the receiver never sent: an end signal whose
        // code letter was hit ('C' is one bit from 'K') and which no CRC guards.
        inherent("end signal made by noise",
                 f.name + " is logged 'e'" + at(sender) + " after a 'K' that " + end_name(receiver) + " never sent");
      } else if (skipped_cleanly(tx) && !ph_.plan.abort_end.has_value() && r_.end(sender).code == 0 &&
                 skipped_by_earlier_refusal(f.name, sender)) {
        // A resume reply names no file either: one for an empty file, whose sender does not
        // wait for it, is taken by the next file as its own, whose verification then runs
        // twice; each finds the copy identical and refuses the file again, and the second
        // 'K' skips the file after it.
        inherent("end signal of an earlier file", f.name + " is logged 'e'" + at(sender) + " after a 'K' that " +
                                                      end_name(receiver) + " sent before it read its header");
      }
      if (got) left_behind(f, *got, rx, receiver, preset);
    }
    return everything;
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

  // How many refusals `receiver` showed before it took the header of `name` (its "Receiving
  // file:" line), or SIZE_MAX when it never took it. Every 'K' goes out with one of these
  // messages, and a receiver reads its frames in order: a 'K' sent after the header arrived
  // on the line, while the receiver was still busy with the frames before it, was still meant
  // for the file before.
  size_t refusals_before_taking(const std::string& name, End receiver) const {
    static const char* const kRefusals[] = {"Files are identical!",      "Upload request blocked: ",
                                            "Invalid file header for '", "Refused file name '",
                                            "Not allowed to overwrite ", "Can't open receive file '",
                                            "Disk write failure!"};
    const std::string& shown = r_.end(receiver).console.transcript();
    const std::string taking = "Receiving file: ";
    for (size_t at = shown.find(taking); at != std::string::npos; at = shown.find(taking, at + 1)) {
      const size_t from = at + taking.size();
      const size_t end = shown.find(" (", from);
      if (end == std::string::npos) break;
      const std::string path = shown.substr(from, end - from);
      const size_t slash = path.find_last_of("/\\");
      if (!same_name(path.substr(slash == std::string::npos ? 0 : slash + 1), name)) continue;
      const std::string before = shown.substr(0, at);
      size_t n = 0;
      for (const char* m : kRefusals) n += count_of(before, m);
      return n;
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

  void corrupted(const SoakFile& f, const std::string& got, const LineAudit& audit, End receiver) {
    std::string detail = f.name + " logged 'H'" + at(receiver) + " differs from the file sent: " +
                         difference(got, f.contents, block_size_for(f.contents.size(), ph_.plan.block_size));
    if (!audit.escapes.empty()) {
      ++out_.corrupt_escape;
      inherent("CRC escape", detail + "; " + describe(audit.escapes.front()));
      return;
    }
    const uint32_t bs = block_size_for(f.contents.size(), ph_.plan.block_size);
    if (lost_without_trace(got, f.contents, bs, audit, receiver)) {
      ++out_.corrupt_lost;
      inherent("frame lost without a trace (-NM)", detail);
      return;
    }
    const std::vector<uint32_t> bad = differing_blocks(got, f.contents, bs);
    ++out_.corrupt_bug;
    for (const uint32_t b : bad) {
      if (!in_lost_run(audit, b)) {
        detail += "; block " + std::to_string(b) + " lies outside every run after a vanished data frame";
        break;
      }
    }
    for (size_t i = 0; i < audit.code_hits.size() && i < 8; ++i) detail += "; " + describe(audit.code_hits[i]);
    bug("corrupted file", detail);
  }

  static bool in_lost_run(const LineAudit& audit, uint32_t b) {
    return std::any_of(audit.lost_ranges.begin(), audit.lost_ranges.end(),
                       [&](const LineAudit::BlockRange& r) { return b >= r.first && b <= r.last; });
  }

  // 'E' and 'F' carry no block number: when a whole data frame vanishes in front of one,
  // no receiver can tell, and the blocks from the lost one on shift. True when minimal
  // blocks were on and every wrong block lies in such a run.
  bool lost_without_trace(const std::string& got, const std::string& want, uint32_t bs, const LineAudit& audit,
                          End receiver) const {
    if (!has(options(receiver), "-NM")) return false;
    const std::vector<uint32_t> bad = differing_blocks(got, want, bs);
    return !bad.empty() && std::all_of(bad.begin(), bad.end(), [&](uint32_t b) { return in_lost_run(audit, b); });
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
    const uint32_t bs = block_size_for(f.contents.size(), ph_.plan.block_size);
    if (good <= got.size() &&
        lost_without_trace(got.substr(0, good), f.contents.substr(0, good), bs, ph_.audit[index_of(other(receiver))],
                           receiver)) {
      inherent("frame lost without a trace (-NM)", f.name + " kept" + at(receiver) + " with -K holds wrong blocks");
      return;
    }
    if (good > got.size() || got.compare(0, good, f.contents, 0, good) != 0) {
      bug("kept partial wrong", f.name + " kept" + at(receiver) + " with -K: its first " + std::to_string(good) +
                                    " bytes (as logged) are not the file's: " +
                                    difference(got.substr(0, good), f.contents.substr(0, good),
                                               block_size_for(f.contents.size(), ph_.plan.block_size)));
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
    // apart from the attempts given up for a restart. (The line display says which files
    // it opens; the full screen shows them in its window titles.)
    if (ph_.plan.end(e).full_screen) return;
    const size_t in_lines = static_cast<size_t>(
        std::count_if(l.lines.begin(), l.lines.end(), [](const LogLine& x) { return x.incoming(); }));
    const size_t opened = count_of(shown, "Receiving file: ");
    if (in_lines < opened) {
      bug("unlogged file",
          std::to_string(opened) + " incoming files opened" + at(e) + ", " + std::to_string(in_lines) + " logged");
    }
    const size_t out_lines = l.lines.size() - in_lines;
    const size_t transmitting = count_of(shown, "Transmitting file: ");
    const size_t restarts = count_of(shown, "Restarting current file");
    const size_t started = transmitting > restarts ? transmitting - restarts : 0;
    if (out_lines < started) {
      bug("unlogged file",
          std::to_string(started) + " outgoing files started" + at(e) + ", " + std::to_string(out_lines) + " logged");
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

  // The peer sent its end of batch, but it never went on the wire: bytes were still in its
  // driver's output when it ended.
  bool end_of_batch_held(End peer) const {
    return output_left_unsent(peer) && !has_code(ph_.audit[index_of(peer)].sent_codes, 'Z') &&
           count_of(r_.end(peer).console.transcript(), " transmitted.") != 0;
  }

  // Bytes were still in the peer's driver output when it ended.
  bool output_left_unsent(End peer) const {
    const DirectionCounters& c = r_.from(peer).counters;
    return c.put > c.on_wire + c.purged_tx + c.into_void;
  }

  // The peer's operator aborted, and the peer ended with its output held: the 1Bh 1Bh and
  // the Control-X runs it put last stayed in its driver.
  bool abort_held(End peer) const {
    return output_left_unsent(peer) && count_of(r_.end(peer).console.transcript(), "Control-X abort!") != 0;
  }

  // The peer's input was left past its high-water mark: its last XOFF was followed by no
  // XON, so its RTS stayed low as well and this end's CTS with it.
  bool input_left_full(End peer) const {
    const DirectionCounters& c = r_.from(other(peer)).counters;
    return c.xoff_sent > c.xon_sent;
  }

  // e gave its peer up after five silent receive time-outs ("Remote not responding!") while
  // the peer's output was held (CTS low, or a stall) for at least that long: the peer's last
  // frames, its close and its end of batch among them, came only after, or never.
  bool gave_up_on_held_peer(End e) const {
    if (count_of(r_.end(e).console.transcript(), "Remote not responding!") == 0) return false;
    constexpr uint32_t kSilence = kSilentClosingWaits * kReceiveTimeoutMs;
    const Dir held = other(e) == End::a ? Dir::a_to_b : Dir::b_to_a;
    bool holding = false;
    uint32_t since = 0;
    for (const FaultRecord& f : r_.faults) {
      if (f.dir != held) continue;
      if (f.kind == FaultKind::cts_low_start || f.kind == FaultKind::stall_start) {
        holding = true;
        since = f.ms;
      }
      if ((f.kind == FaultKind::cts_low_end || f.kind == FaultKind::stall_end) && holding) {
        if (f.ms - since >= kSilence) return true;
        holding = false;
      }
    }
    return holding && r_.end(e).end_ms - since >= kSilence;  // held to the end
  }

  // e's transmitter stopped at its fifth ACK time-out, and the peer had no intact data
  // frame of e to answer since the last reply that reached e.
  bool gave_up_on_held_file(End e) const {
    if (count_of(r_.end(e).console.transcript(), "Too many timeouts!") == 0) return false;
    const LineAudit& data = ph_.audit[index_of(e)];
    const LineAudit& replies = ph_.audit[index_of(other(e))];
    return replies.last_intact_reply_ms != 0 && data.last_intact_data_ms <= replies.last_intact_reply_ms;
  }

  // With ACKs off, e's transmitter stopped at its fifth ACK time-out on a file the peer
  // never heard of or had turned down without e hearing it: either no header of the file
  // reached the peer whole and the peer asked for no restart (the header vanished, its 02h
  // hit or the frame lost), or the peer had to refuse the name and a 'K' of its was hit on
  // the way. Either way the peer has no incoming file open: it ignores data packets without
  // a reply and runs no receive time-out, so nothing answers the file's blocks. (A damaged
  // header draws a 'P', and so do the blocks of a later file while an earlier one is open;
  // with ACKs on, a file nothing answered is announced again.) Returns the kind, or null.
  const char* gave_up_unanswered(End e) const {
    if (!has_option(ph_.plan.common, "-A")) return nullptr;
    if (count_of(r_.end(e).console.transcript(), "Too many timeouts!") == 0) return nullptr;
    const LineAudit& data = ph_.audit[index_of(e)];
    const LineAudit& peer = ph_.audit[index_of(other(e))];
    const auto& lines = log(e).lines;
    const auto given_up = std::find_if(lines.rbegin(), lines.rend(), [](const LogLine& l) {
      return !l.incoming() && l.letter == 'e' && l.exit_code.value_or(0) == 5;
    });
    if (given_up == lines.rend()) return nullptr;
    const std::string name = given_up->name();
    const bool header_arrived = std::any_of(data.headers_arrived.begin(), data.headers_arrived.end(),
                                            [&](const LineAudit::HeaderArrival& h) { return same_name(h.name, name); });
    if (!header_arrived && hit(data, 'O') && !has_code(peer.sent_codes, 'P')) {
      return "file header lost with no file open";
    }
    const auto& files = ph_.plan.end(e).files;
    const bool refused = std::any_of(files.begin(), files.end(),
                                     [&](const SoakFile& f) { return f.refused && same_name(f.name, name); });
    const bool refusal_hit = has_code(peer.sent_codes, 'K') && (hit(peer, 'K') || has_code(peer.lost_codes, 'K'));
    if (header_arrived && refused && refusal_hit) return "refusal lost with no file open";
    return nullptr;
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
      if (allowed.count(code)) continue;
      std::string detail = std::string("end ") + end_name(e) + " ended with " + std::to_string(code) + ", expected " +
                           codes_text(allowed) + " after " + why;
      // The peer's end-of-batch packet carries no CRC; lost, it leaves this end waiting for
      // the carrier to go, or, on a line that stays up, for the silence that gives it up (5).
      if ((code == 10 || code == 2 || code == 5) && hit(ph_.audit[index_of(other(e))], 'Z')) {
        inherent("end of batch lost", detail + "; the peer's 'Z' was hit");
        continue;
      }
      // A peer that closes its port while its output is held (a stuck XOFF, CTS low) takes
      // its last frames with it: its close, its end of batch and its Control-X run. This end
      // then hears nothing more and gives the remote up after its silence.
      if (code == 5 && end_of_batch_held(other(e))) {
        inherent("end of batch lost", detail + "; the peer ended with its 'Z' still in its output");
        continue;
      }
      // The same held peer met by this end's transmitter: the peer reads nothing once it has
      // ended, its input fills and drops its RTS, and this end's fifth ACK time-out finds CTS
      // low (a noise-made XOFF can hold the peer's output this way).
      if (code == 11 && end_of_batch_held(other(e)) && input_left_full(other(e))) {
        inherent("end of batch lost",
                 detail + "; the peer ended with its 'Z' still in its output and its input full");
        continue;
      }
      // The same held peer, with its end of batch sent early (it had nothing to send) and its
      // operator's abort held instead: the abort never reaches this end, and its fifth ACK
      // time-out finds CTS low behind the peer's full input.
      if (code == 11 && abort_held(other(e)) && input_left_full(other(e))) {
        inherent("operator's abort held in the peer's output",
                 detail + "; the peer aborted with its Control-X run still in its output and its input full");
        continue;
      }
      if (code == 5 && gave_up_on_held_peer(e)) {
        inherent("remote held past the silence that gives it up",
                 detail + "; the peer's output was held for five receive time-outs or more");
        continue;
      }
      // The receiver answers no damaged copy of a block it already holds, and it holds them
      // all: when every copy this end sent after the last reply it got arrived damaged, its
      // ACK time-outs run on to the fifth, while the 'C' of its finish completes the file.
      if (code == 5 && everything && gave_up_on_held_file(e)) {
        inherent("sender gave up on a file its peer held", detail + "; no data frame of " + end_name(e) +
                                                               " arrived intact after the last reply it got");
        continue;
      }
      // Every file that had to arrive did, but the header of one the peer was to refuse
      // vanished: the 'K' that would have ended it never came, and its blocks drew nothing.
      const char* unanswered = code == 5 && everything ? gave_up_unanswered(e) : nullptr;
      if (unanswered != nullptr) {
        inherent(unanswered, detail + "; with ACKs off, " + end_name(other(e)) +
                                 " had no file open for the file " + end_name(e) + " gave up on");
        continue;
      }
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

}  // namespace

PhaseOutcome check_phase(const Phase& phase) { return Checker(phase).run(); }

}  // namespace tandro::sim::soak
