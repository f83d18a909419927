#include "soak_frames.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>

#include "packet/frame_assembler.h"
#include "wire/fec.h"
#include "wire/frame.h"
#include "wire/packet_codes.h"

namespace tandro::sim::soak {

namespace {

// Calls each(begin, end) for every frame of bytes as the program's frame assembler cuts
// them: [begin, end) runs from the 02h that opened the frame to its 1Bh. A piece from 02h to
// 1Bh without a code letter comes too: the receiver drops it, but it took a frame's place.
template <typename Each>
void cut_frames(std::string_view bytes, Each&& each) {
  struct Pieces : FrameReporter {
    bool no_code = false;
    void dropped(size_t, DropReason reason) override { no_code = reason == DropReason::kNoCode; }
  } pieces;
  FrameAssembler assembler(pieces);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const size_t held = assembler.pending();
    pieces.no_code = false;
    if (assembler.push(static_cast<uint8_t>(bytes[i])) || pieces.no_code) each(i - held, i + 1);
  }
}

// The program's own judgment of one frame (02h .. 1Bh): its code, its payload as far as it
// came out, and the verdict by the code's length rule. Valid until the next call.
class FrameJudge {
 public:
  FrameJudge() : assembler_(ignored_) {}
  tandro::Frame judge(std::string_view frame) {
    std::optional<tandro::Frame> out;
    for (char c : frame) out = assembler_.push(static_cast<uint8_t>(c));
    return out.value_or(tandro::Frame{});
  }

 private:
  struct : FrameReporter {
    void dropped(size_t, DropReason) override {}
  } ignored_;
  FrameAssembler assembler_;
};

// The frame from its last leading 02h: several 02h in a row start one frame.
std::string_view normalised(std::string_view frame) {
  size_t k = 0;
  while (k + 2 < frame.size() && static_cast<uint8_t>(frame[k + 1]) == kStx) ++k;
  return frame.substr(k);
}

// The CRC field a frame carries against the one the encoder writes for the payload the
// decoder took out of it: the check as the sending side makes it, apart from the decoder's
// own, so that a receiver whose check is wrong cannot pass its damage off as the CRC's chance.
// `body` is what follows the code letter, up to the terminator.
bool encoder_agrees(uint8_t code, const uint8_t* body, size_t length, const std::string& payload) {
  // The field and the payload as they arrived, and as encoded, unsubstituted with no check.
  auto field_of = [](const uint8_t* frame, size_t n, std::vector<uint8_t>& out) {
    out.assign(kMaxPayload + kCrcBytesOnWire, 0);
    uint16_t stored = 0;
    decode_payload(frame, n, out.data(), static_cast<uint16_t>(out.size()), &stored, 0);
    out.resize(std::min<size_t>(stored, kCrcBytesOnWire));
  };
  const std::vector<uint8_t> encoded =
      encode_frame(code, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), false);
  std::vector<uint8_t> got, want;
  field_of(body, length, got);
  field_of(encoded.data() + 2, encoded.size() - 2, want);
  return got.size() == kCrcBytesOnWire && got == want;
}

// The name in a header's payload: its first 13 bytes, up to the first NUL.
std::string name_field(std::span<const uint8_t> payload) {
  const auto name = reinterpret_cast<const char*>(payload.data());
  return std::string(name, std::find(name, name + std::min<size_t>(payload.size(), 13), '\0'));
}

uint32_t code_bit(uint8_t code) { return code >= 'A' && code <= 'Z' ? 1u << (code - 'A') : 0; }

// True when a receiver takes the frame, arrived under `code`, for a sound control packet
// of that code: the assembler finds it good under that code (its payload passes the CRC and
// has a length and shape the code may carry). A data frame whose code letter turned into
// such a code leaves no trace in the count of the 'E' and 'F' frames after it, just as one
// that vanished whole.
bool taken_for_control(FrameJudge& judge, uint8_t code, std::string_view frame) {
  if (frame.size() <= 3 || is_data_code(code)) return false;
  std::string as_arrived(frame);
  as_arrived[1] = static_cast<char>(code);
  return judge.judge(as_arrived).good();
}

// The payload of a data frame sent with parity: what its plain reading would hold once the
// parity and tag are cut off (a truncation can do just that, and the CRC then passes on the
// very bytes that were sent). Nothing when the frame carries no readable tag.
std::optional<std::string> payload_under_parity(std::string_view f) {
  if (!is_data_code(static_cast<uint8_t>(f[1]))) return std::nullopt;
  std::vector<uint8_t> run(kFecMaxCoded + 8);
  const auto* body = reinterpret_cast<const uint8_t*>(f.data() + 2);
  const std::optional<size_t> n = unescape_body(body, f.size() - 2, run.data(), run.size());
  if (!n || *n < kFecTagBytes + kCrcBytesOnWire) return std::nullopt;
  const std::optional<size_t> level = fec_read_tag(run[*n - 2], run[*n - 1]);
  if (!level) return std::nullopt;
  const std::optional<size_t> covered = fec_covered_length(*n, *level);
  if (!covered || *covered <= kCrcBytesOnWire) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(run.data()) + kCrcBytesOnWire, *covered - kCrcBytesOnWire);
}

// Payloads of the sent frames, each with the set of code letters it was sent under.
class SentPayloads {
 public:
  explicit SentPayloads(const std::vector<std::string_view>& frames) {
    for (std::string_view f : frames) {
      if (f.size() <= 3) continue;
      std::string payload(kMaxPayload, '\0');
      uint16_t stored = 0;
      const auto* body = reinterpret_cast<const uint8_t*>(f.data() + 2);
      if (decode_payload(body, f.size() - 2, reinterpret_cast<uint8_t*>(payload.data()), kMaxPayload, &stored)) {
        payload.resize(stored);
      } else if (std::optional<std::string> under = payload_under_parity(f)) {
        payload = std::move(*under);
      } else {
        continue;
      }
      codes_[payload] |= code_bit(static_cast<uint8_t>(f[1]));
    }
  }
  uint32_t codes_of(const std::string& payload) const {
    const auto it = codes_.find(payload);
    return it == codes_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, uint32_t> codes_;
};

}  // namespace

LineAudit audit_line(const LineTrace& trace, const FaultLog& faults, Dir dir) {
  LineAudit audit;
  const std::string sent = trace.sent_bytes();
  std::vector<uint64_t> fault_offsets, loss_offsets, changed_offsets;
  std::map<uint64_t, uint8_t> code_flips;  // offset of the code letter, bits flipped
  for (const FaultRecord& r : faults) {
    if (r.dir != dir || r.kind == FaultKind::burst_start || r.kind == FaultKind::burst_end) continue;
    fault_offsets.push_back(r.offset);
    if (r.kind == FaultKind::flip_code) code_flips[r.offset] = r.detail;
    if (r.kind == FaultKind::lose_frame) loss_offsets.push_back(r.offset);
    if (r.kind == FaultKind::bit_error || r.kind == FaultKind::drop) changed_offsets.push_back(r.offset);
  }
  std::sort(fault_offsets.begin(), fault_offsets.end());
  std::sort(loss_offsets.begin(), loss_offsets.end());
  std::sort(changed_offsets.begin(), changed_offsets.end());
  std::vector<std::string_view> sent_frames;
  // The receiving driver obeys and removes the XON and XOFF that the other driver puts
  // between any two bytes (frames never hold 11h or 13h themselves): a frame with one in it
  // is compared without it.
  const bool flow_obeyed = std::any_of(trace.arrived.begin(), trace.arrived.end(),
                                       [](const TraceByte& b) { return b.fate == Fate::flow; });
  std::deque<std::string> without_flow;
  size_t previous_end = 0;
  bool runs_on = false;  // the frame before lost its terminator to a fault
  uint32_t last_data_ms = 0;
  uint16_t block = 0;       // of the latest data frame sent
  uint16_t highest_sent = 0;   // the highest block sent right after the one below it
  uint16_t previous_sent = 0;  // the block of the data frame sent before
  uint16_t presumed = 0;    // the receiver's number for the latest data frame that arrived
  bool open_range = false;  // the frames since a vanished data frame may be taken for others
  bool verifying = false;   // a 'V' has gone out since the last header
  uint16_t header_block_size = 0;  // of the latest header sent
  std::string header_name;  // in the last header sent
  FrameJudge judge;
  cut_frames(sent, [&](size_t begin, size_t end) {
    std::string_view f = normalised(std::string_view(sent).substr(begin, end - begin));
    if (flow_obeyed && f.find_first_of("\x11\x13") != std::string_view::npos) {
      std::string& copy = without_flow.emplace_back();
      for (char c : f) {
        if (c != '\x11' && c != '\x13') copy.push_back(c);
      }
      f = copy;
    }
    sent_frames.push_back(f);
    const uint8_t code = f.size() > 1 ? static_cast<uint8_t>(f[1]) : 0;
    audit.sent_codes |= code_bit(code);
    const auto first = std::lower_bound(fault_offsets.begin(), fault_offsets.end(), begin);
    const bool touched = first != fault_offsets.end() && *first < end;
    if (touched) audit.hit_codes |= code_bit(code);
    // That frame runs on to the next 1Bh, this one's, unless a lone resync 1Bh comes between.
    if (runs_on && sent.find(static_cast<char>(kFrameEsc), previous_end) >= begin) audit.hit_codes |= code_bit(code);
    runs_on = std::binary_search(changed_offsets.begin(), changed_offsets.end(), end - 1);
    previous_end = end;
    const bool vanished = std::binary_search(loss_offsets.begin(), loss_offsets.end(), begin);
    if (vanished) audit.lost_codes |= code_bit(code);
    // A data frame whose only fault turned its code letter into that of a control packet
    // the receiver accepts: it is taken for that packet and the data frame is gone.
    bool mistaken = false;
    const bool only_fault = touched && (first + 1 == fault_offsets.end() || *(first + 1) >= end);
    if ((code == 'D' || code == 'E' || code == 'F') && only_fault) {
      const auto flip = code_flips.find(*first);
      mistaken = flip != code_flips.end() && taken_for_control(judge, static_cast<uint8_t>(code ^ flip->second), f);
    }
    if (code == 'O' && audit.first_header_ms == 0) audit.first_header_ms = trace.sent[begin].ms;
    if (code == 'C') audit.last_close_ms = trace.sent[end - 1].ms;
    // The payload of a header, a VERIFY packet or a 'D', as the receiver takes it out.
    const std::span<const uint8_t> fields =
        code == 'O' || code == 'V' || code == 'D' ? judge.judge(f).payload : std::span<const uint8_t>();
    if (code == 'O') {
      open_range = false;
      verifying = false;
      header_name = name_field(fields);
      if (fields.size() >= 21) {
        header_block_size = static_cast<uint16_t>(fields[19] | fields[20] << 8);
        audit.header_block_size[header_name] = header_block_size;
      }
    }
    if (code == 'V' && f.size() > 3) {
      const uint16_t from = fields.size() >= 2 ? static_cast<uint16_t>(fields[0] | fields[1] << 8) : 0;
      if (from == 1 && verifying) ++audit.verify_restarts;
      // Each file's verification is its own: the furthest packet counts since its header.
      if (!verifying) {
        audit.verify_file = header_name;
        audit.verify_furthest = 0;
      }
      verifying = true;
      audit.verify_furthest = std::max(audit.verify_furthest, from);
      if (touched) ++audit.verify_hits;
      if (audit.verify_sent++ == 0) audit.first_verify_ms = trace.sent[begin].ms;
      audit.last_verify_ms = trace.sent[begin].ms;
    }
    if (code == 'K') {
      audit.skips_sent_ms.push_back(trace.sent[end - 1].ms);
      audit.skips_queued_ms.push_back(trace.sent[end - 1].queued_ms);
    }
    if (code == 'D' || code == 'E' || code == 'F') {
      const uint16_t previous = block;
      block = static_cast<uint16_t>(block + 1);
      if (code == 'D' && fields.size() >= 3) block = static_cast<uint16_t>(fields[1] | fields[2] << 8);
      if (vanished || mistaken) {
        const uint16_t from = std::min<uint16_t>(block, static_cast<uint16_t>(previous + 1));
        audit.lost_ranges.push_back({from, block, header_block_size});
        open_range = true;
      } else if (code == 'D') {
        presumed = block;
        open_range = false;
      } else {
        presumed = static_cast<uint16_t>(presumed + 1);
        // The receiver counts on from the block it had last, which after a vanished 'D' that
        // went back in the file lies above the blocks the sender meant.
        if (open_range) {
          uint16_t& last = audit.lost_ranges.back().last;
          last = std::max({last, block, presumed});
        }
      }
    }
    if (code == 'D' || code == 'E' || code == 'F') {
      const uint32_t ms = trace.sent[begin].ms;
      if (last_data_ms != 0) {
        audit.longest_data_gap_ms = std::max(audit.longest_data_gap_ms, ms - last_data_ms);
        if (ms - last_data_ms >= kBackOffGapMs) ++audit.data_pauses;
      }
      last_data_ms = ms;
      audit.last_data_ms = ms;
      // In forward order only: a block sent again out of place (a NAK for a block number
      // read from a damaged frame) says nothing of progress.
      if (block == static_cast<uint16_t>(previous_sent + 1) && block > highest_sent) {
        highest_sent = block;
        audit.last_new_block_ms = ms;
      }
      previous_sent = block;
    }
  });
  audit.frames_sent = sent_frames.size();
  const std::unordered_set<std::string_view> sent_set(sent_frames.begin(), sent_frames.end());
  // Frames without payload (02h, code, 1Bh) of each code letter, as sent and as arrived.
  std::map<uint8_t, int64_t> bare_surplus;
  for (std::string_view f : sent_frames) {
    if (f.size() == 3) --bare_surplus[static_cast<uint8_t>(f[1])];
  }

  std::string kept;
  std::vector<uint32_t> kept_ms;
  kept.reserve(trace.arrived.size());
  kept_ms.reserve(trace.arrived.size());
  for (const TraceByte& b : trace.arrived) {
    if (b.fate != Fate::kept) continue;
    kept.push_back(static_cast<char>(b.byte));
    kept_ms.push_back(b.ms);
  }

  std::unique_ptr<SentPayloads> payloads;  // built only when a damaged frame passes its CRC
  std::string payload(kMaxPayload, '\0');
  // An 'E' or 'F' stands for the block after the data frame before it: after a damaged one
  // the receiver cannot place it and takes it as damaged, until the next intact 'D'.
  bool placeable = false;
  cut_frames(kept, [&](size_t begin, size_t end) {
    ++audit.frames_arrived;
    const std::string_view f = normalised(std::string_view(kept).substr(begin, end - begin));
    if (f.size() == 3) ++bare_surplus[static_cast<uint8_t>(f[1])];
    const uint8_t code = f.size() > 1 ? static_cast<uint8_t>(f[1]) : 0;
    const bool data_code = code == 'D' || code == 'E' || code == 'F';
    if (sent_set.count(f) != 0) {
      if (code == 'D') placeable = true;
      if (data_code && placeable) audit.last_intact_data_ms = kept_ms[end - 1];
      if (code == 'A' || code == 'N' || code == 'M' || code == 'S') audit.last_intact_reply_ms = kept_ms[end - 1];
      if (code == 'O' && f.size() > 3) {
        audit.headers_arrived.push_back({kept_ms[end - 1], name_field(judge.judge(f).payload)});
      }
      return;
    }
    ++audit.damaged;
    if (data_code) placeable = false;
    if (f.size() <= 3) return;  // no bytes between code letter and terminator: no CRC to check
    ++audit.crc_checked;
    uint16_t stored = 0;
    payload.assign(kMaxPayload, '\0');
    const auto* body = reinterpret_cast<const uint8_t*>(f.data() + 2);
    if (!decode_payload(body, f.size() - 2, reinterpret_cast<uint8_t*>(payload.data()), kMaxPayload, &stored)) return;
    payload.resize(stored);
    if (!encoder_agrees(code, body, f.size() - 2, payload)) {
      ++audit.crc_disagreements;
      return;
    }
    if (!payloads) payloads = std::make_unique<SentPayloads>(sent_frames);
    const uint32_t sent_codes = payloads->codes_of(payload);
    AcceptedDamage d{kept_ms[end - 1], code, 0, stored};
    if (sent_codes == 0) {
      audit.escapes.push_back(d);
      return;
    }
    // The payload and its CRC came through whole, so this was no random trial of the CRC.
    --audit.crc_checked;
    if ((sent_codes & code_bit(code)) != 0) return;  // the same packet in other bytes
    for (uint8_t c = 'A'; c <= 'Z'; ++c) {
      if ((sent_codes & code_bit(c)) != 0) {
        d.sent_code = c;
        break;
      }
    }
    audit.code_hits.push_back(d);
  });
  for (const auto& [code, surplus] : bare_surplus) {
    if (surplus > 0) audit.phantom_codes |= code_bit(code);
  }
  return audit;
}

std::string dump_frames(const LineTrace& trace, bool arrived) {
  std::string bytes;
  std::vector<uint32_t> ms;
  for (const TraceByte& b : arrived ? trace.arrived : trace.sent) {
    if (b.fate != Fate::kept) continue;
    bytes.push_back(static_cast<char>(b.byte));
    ms.push_back(b.ms);
  }
  std::string out;
  std::vector<uint8_t> payload(kMaxPayload);
  cut_frames(bytes, [&](size_t begin, size_t end) {
    const std::string_view f = normalised(std::string_view(bytes).substr(begin, end - begin));
    const uint8_t code = f.size() > 1 ? static_cast<uint8_t>(f[1]) : 0;
    uint16_t stored = 0;
    bool good = true;
    if (f.size() > 3) {
      good = decode_payload(reinterpret_cast<const uint8_t*>(f.data() + 2), f.size() - 2, payload.data(), kMaxPayload,
                            &stored);
    }
    char line[120];
    int n = std::snprintf(line, sizeof line, "%8u ms %c len %4u%s", ms[end - 1],
                          code >= 0x20 && code < 0x7F ? static_cast<char>(code) : '?', stored, good ? "" : " BAD");
    if (good && ((code == 'D' && stored >= 3) || ((code == 'A' || code == 'N' || code == 'S') && stored == 3))) {
      std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " file %u block %u", payload[0],
                    payload[1] | payload[2] << 8);
    }
    if (good && code == 'V' && stored >= 4) {
      std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " from %u count %u", payload[0] | payload[1] << 8,
                    payload[2] | payload[3] << 8);
    }
    out += line;
    out += '\n';
  });
  return out;
}

std::string describe(const AcceptedDamage& d) {
  char text[120];
  auto letter = [](uint8_t c) { return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?'; };
  if (d.sent_code != 0) {
    std::snprintf(text, sizeof text, "at %u ms a '%c' frame arrived as '%c' (0x%02X) with its %u-byte payload intact",
                  d.ms, letter(d.sent_code), letter(d.code), d.code, d.payload_len);
  } else {
    std::snprintf(text, sizeof text, "at %u ms a damaged '%c' frame passed the 24-bit CRC (%u-byte payload)", d.ms,
                  letter(d.code), d.payload_len);
  }
  return text;
}

}  // namespace tandro::sim::soak
