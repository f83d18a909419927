/*
 * Runs encoded frames, many with bytes changed, lost or added, through the assembler and checks
 * what it delivers and what it drops. frame() or the parity encoder builds the bytes, a test edits
 * them, and one or two pushes hand them to a fresh assembler. Delivered frames come back through a
 * callback, while discarded bytes reach a Drops reporter that appends letters to a log. The parity
 * test also switches the "fec" extension on or off before pushing, so the same bytes can be judged
 * both ways.
 */
#include "packet/frame_assembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/random_bytes.h"
#include "wire/extensions.h"
#include "wire/fec.h"
#include "wire/frame.h"
#include "wire/repair_report.h"
#include "wire/reply.h"
#include "wire/verify_packet.h"

namespace tandro {
namespace {

using Bytes = std::vector<uint8_t>;

struct Drops : FrameReporter {
  std::string log;  // one letter a drop: b between frames, n noise, r resync, c no code, o overlong
  // The enum value indexes the string, so the letters must stay in the order of DropReason: 0
  // gives b, 4 gives o. A further reason needs its letter here, or the index runs into the closing
  // NUL.
  void dropped(size_t, DropReason reason) override { log += "bnrco"[static_cast<int>(reason)]; }
};

// The three vectors grow together, so one index means the same frame in each. The drops are kept
// apart and do not tell where among the frames a drop fell.
struct Result {
  std::vector<uint8_t> codes;
  std::vector<Verdict> verdicts;
  std::vector<Bytes> payloads;
  std::string drops;
};

Result assemble(const Bytes& wire) {
  Drops drops;
  FrameAssembler a(drops);
  Result r;
  a.push(wire, [&](const Frame& f) {
    r.codes.push_back(f.code);
    r.verdicts.push_back(f.verdict);
    r.payloads.emplace_back(f.payload.begin(), f.payload.end());
  });
  r.drops = drops.log;
  return r;
}

Bytes frame(uint8_t code, const Bytes& payload, bool resync = false) {
  return encode_frame(code, payload.data(), payload.size(), resync);
}

const Bytes kAck = {1, 7, 0};

// Byte surgery on one encoded frame, and what the assembler makes of it.
TEST(FrameAssembler, EditedFrames) {
  using V = Verdict;
  struct Case {
    const char* what;
    // The hit at f.size() - 2 lands on the last payload byte, just before the end byte. For kAck
    // it turns 00h into 40h, a plain byte, so the frame keeps its shape but no longer fits its
    // CRC.
    Bytes wire;
    // Empty when no frame at all may be delivered, as with STX followed directly by the end byte.
    std::vector<Verdict> verdicts;
    std::string drops;
  } cases[] = {
      {"intact ACK", frame('A', kAck), {V::kGood}, ""},
      {"resync before", frame('A', kAck, true), {V::kGood}, "r"},
      {"STX twice", [] { Bytes f = frame('A', kAck); f.insert(f.begin(), kStx); return f; }(), {V::kGood}, ""},
      {"payload byte hit", [] { Bytes f = frame('A', kAck); f[f.size() - 2] ^= 0x40; return f; }(), {V::kDamaged}, ""},
      {"ACK too long", frame('A', {1, 7, 0, 9}), {V::kDamaged}, ""},
      {"ACK too short", frame('A', {1, 7}), {V::kMisshapen}, ""},
      {"long NAK", frame('M', Bytes(41, 5)), {V::kGood}, ""},
      {"end of batch", frame('Z', {}), {V::kGood}, ""},
      {"end of batch with a payload", frame('Z', {1}), {V::kDamaged}, ""},
      {"header without payload", frame('O', {}), {V::kDamaged}, ""},
      {"unknown code", frame('X', {1, 2, 3}), {V::kDamaged}, ""},
      {"VERIFY count disagrees", frame('V', {1, 0, 2, 0, 1, 2, 3, 4}), {V::kMisshapen}, ""},
      {"VERIFY of one block", frame('V', {1, 0, 1, 0, 1, 2, 3, 4}), {V::kGood}, ""},
      {"lone 1Eh before the end", [] { Bytes f = frame('A', kAck); f.insert(f.end() - 1, 0x1E); return f; }(),
       {V::kDamaged}, ""},
      {"no code", {kStx, kFrameEsc}, {}, "c"},
      {"wake-up, CR and Control-X between", [] {
         // Seven bytes, seven b's: one drop a byte. The 'T' passes here as part of the wake-up
         // text, but after the 'x' of the next case it counts as noise.
         Bytes f = {'\r', 'T', 'D', '*', kControlX, kControlX, '\r'};
         const Bytes z = frame('Z', {});
         f.insert(f.end(), z.begin(), z.end());
         return f;
       }(), {V::kGood}, "bbbbbbb"},
      {"noise between", [] { Bytes f = {'x', 'T'}; const Bytes z = frame('Z', {}); f.insert(f.end(), z.begin(), z.end()); return f; }(),
       {V::kGood}, "nn"},
  };
  for (const Case& c : cases) {
    const Result r = assemble(c.wire);
    EXPECT_EQ(r.verdicts, c.verdicts) << c.what;
    EXPECT_EQ(r.drops, c.drops) << c.what;
  }
}

TEST(FrameAssembler, PayloadComesBackWholeAndAtMostTheCodesLongest) {
  const Result good = assemble(frame('A', kAck));
  ASSERT_EQ(good.payloads.size(), 1u);
  EXPECT_EQ(good.payloads[0], kAck);
  EXPECT_EQ(good.codes[0], 'A');
  // The bytes past the code's longest payload are read off and left out.
  const Result overlong = assemble(frame('A', {1, 7, 0, 9, 9}));
  ASSERT_EQ(overlong.payloads.size(), 1u);
  EXPECT_EQ(overlong.payloads[0], kAck);
}

TEST(FrameAssembler, OverlongFrameDroppedAndNextFrameTaken) {
  Bytes wire = {kStx, 'D'};
  // The new size counts the STX and the code, so the fill is kMaxFrame - 2 bytes. 41h is plain and
  // neither ends the frame nor starts another.
  wire.resize(kMaxFrame, 0x41);
  wire.push_back(0x41);  // one past the longest frame: dropped with everything before
  const Bytes z = frame('Z', {});
  wire.insert(wire.end(), z.begin(), z.end());
  const Result r = assemble(wire);
  // The overlong frame costs a single o, not a letter for each of its bytes; the n is one more
  // drop before the Z frame is delivered.
  EXPECT_EQ(r.drops, "on");
  ASSERT_EQ(r.codes.size(), 1u);
  EXPECT_EQ(r.codes[0], 'Z');
}

TEST(FrameAssembler, SplitAnywhereGivesTheSameFrames) {
  Bytes wire = frame('A', kAck, true);
  const Bytes h = frame('H', {'h', 'i', 0});
  wire.insert(wire.end(), h.begin(), h.end());
  const Result whole = assemble(wire);
  // Both ends are included, so one push is empty at the first and last cut. Cut 1 separates the
  // resync byte from the STX after it.
  for (size_t cut = 0; cut <= wire.size(); ++cut) {
    Drops drops;
    FrameAssembler a(drops);
    std::vector<Bytes> payloads;
    auto take = [&](const Frame& f) { payloads.emplace_back(f.payload.begin(), f.payload.end()); };
    a.push(std::span<const uint8_t>(wire).first(cut), take);
    a.push(std::span<const uint8_t>(wire).subspan(cut), take);
    EXPECT_EQ(payloads, whole.payloads) << cut;
    EXPECT_EQ(a.pending(), 0u);
  }
}

// Data frames with parity, and the repair report, between ends that agreed "fec".
TEST(FrameAssembler, FramesWithParity) {
  const FecCodec codec;
  const std::string text = sim::random_bytes(600, 3);
  const Bytes payload(text.begin(), text.end());
  auto with_parity = [&](size_t level, uint32_t crc_start = kCrc32Init) {
    Bytes out, scratch;
    append_fec_frame(out, 'D', payload.data(), payload.size(), false, kCrcBytesOnWire, crc_start, codec, level,
                     scratch);
    return out;
  };
  // Hits `count` bytes `stride` apart from the payload on, each a plain byte that stays one.
  auto hit = [](Bytes f, size_t count, size_t stride) {
    auto special = [](uint8_t b) { return b == kStx || b == 0x11 || b == 0x13 || b == kFrameEsc || b == 0x1E || b == kControlX; };
    for (size_t i = 8; count > 0 && i + 4 < f.size(); ++i) {
      // Skips a byte that has a meaning in the framing, would get one from the flip (42h would
      // become 02h, an STX), is the second half of an escape, or stands before a special byte. The
      // hits then change values only, never the number of decoded bytes.
      if (special(f[i]) || special(f[i] ^ 0x40) || f[i - 1] == 0x1E || special(f[i + 1])) continue;
      f[i] ^= 0x40;
      --count;
      // The loop's own ++i adds the last step, so a stride of 1 adds nothing here.
      i += stride - 1;
    }
    return f;
  };
  // A plain byte in the middle turned into 1Eh, or the 1Eh of an escape into 1Fh: every
  // byte after it moves by one.
  auto shifted = [](Bytes f, bool make_escape) {
    for (size_t i = f.size() / 2; i + 4 < f.size(); ++i) {
      // The new 1Eh swallows the byte after it, so two wire bytes decode to one. It must not stand
      // before the end byte, where it would spoil the end of the frame instead.
      if (make_escape && f[i - 1] != 0x1E && f[i] != 0x1E && f[i + 1] != kFrameEsc) {
        f[i] = 0x1E;
        return f;
      }
      // Without its 1Eh the escape falls apart into two plain bytes, so the rest moves back by
      // one.
      if (!make_escape && f[i] == 0x1E) {
        f[i] = 0x1F;
        return f;
      }
    }
    // Does not stop the test, since the macros that do need a function returning void and this one
    // returns the frame.
    ADD_FAILURE() << "no place for the hit";
    return f;
  };
  // A plain byte in the middle lost, or one put in after it.
  auto resized = [](Bytes f, bool lose) {
    for (size_t i = f.size() / 3; i + 4 < f.size(); ++i) {
      // Leaves both halves of an escape alone, so exactly one decoded byte is lost or gained.
      if (f[i - 1] == 0x1E || f[i] == 0x1E) continue;
      if (lose) {
        f.erase(f.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        // Goes in front of the byte at i. The byte before is not 1Eh, so the 41h is read as
        // itself.
        f.insert(f.begin() + static_cast<std::ptrdiff_t>(i), 0x41);
      }
      return f;
    }
    return f;
  };
  const RepairReport report{8, 3, 1};
  constexpr uint16_t kSome = 0xFFFF;  // repaired: some, how many depends on where
  const auto report_bytes = report.encode();
  struct Case {
    const char* what;
    bool fec_on;
    Bytes wire;
    Verdict verdict;
    // Expected false, with nothing repaired, when the frame stays damaged, even though parity
    // bytes were sent with it.
    bool parity;
    uint16_t repaired;
  } cases[] = {
      {"intact", true, with_parity(1), Verdict::kGood, true, 0},
      {"plain frame", true, frame('D', payload), Verdict::kGood, false, 0},
      {"three bytes hit in a row, four parity", true, hit(with_parity(0), 3, 1), Verdict::kGood, true, 3},
      {"eight bytes hit in a row, eight parity", true, hit(with_parity(2), 8, 1), Verdict::kGood, true, 8},
      {"a plain byte made an escape", true, shifted(with_parity(1), true), Verdict::kGood, true, 1},
      {"an escape broken", true, shifted(with_parity(1), false), Verdict::kGood, true, 1},
      {"a byte lost", true, resized(with_parity(1), true), Verdict::kGood, true, kSome},
      {"a byte put in", true, resized(with_parity(1), false), Verdict::kGood, true, kSome},
      {"nine bytes hit in a row, four parity", true, hit(with_parity(0), 9, 1), Verdict::kDamaged, false, 0},
      // The parity agrees with its bytes, but the CRC field is not that of the payload.
      {"CRC of another start", true, with_parity(1, 12345), Verdict::kDamaged, false, 0},
      {"without the extension", false, with_parity(1), Verdict::kDamaged, false, 0},
      {"repair report", true, frame(kCodeRepairReport, Bytes(report_bytes.begin(), report_bytes.end())),
       Verdict::kGood, false, 0},
      {"repair report without the extension", false,
       frame(kCodeRepairReport, Bytes(report_bytes.begin(), report_bytes.end())), Verdict::kDamaged, false, 0},
  };
  for (const Case& c : cases) {
    Drops drops;
    FrameAssembler a(drops);
    Extensions extensions;
    // Takes away the one extension and leaves the others agreed, so a different verdict can only
    // come from "fec".
    extensions.take_remote(c.fec_on ? kExtSupported : kExtSupported & ~kExtFec);
    a.set_fec(&codec, &extensions);
    std::vector<Frame> frames;
    std::vector<Bytes> payloads;
    a.push(c.wire, [&](const Frame& f) {
      frames.push_back(f);
      payloads.emplace_back(f.payload.begin(), f.payload.end());
    });
    ASSERT_EQ(frames.size(), 1u) << c.what;
    EXPECT_EQ(frames[0].verdict, c.verdict) << c.what;
    EXPECT_EQ(frames[0].parity, c.parity) << c.what;
    if (c.repaired == kSome) {
      EXPECT_GT(frames[0].repaired, 0) << c.what;
    } else {
      EXPECT_EQ(frames[0].repaired, c.repaired) << c.what;
    }
    // A repair report is good too but carries its own bytes, and a damaged frame promises nothing
    // about its payload, so neither is compared.
    if (c.verdict == Verdict::kGood && frames[0].code == 'D') {
      EXPECT_EQ(payloads[0], payload) << c.what;
    }
  }
}

}  // namespace
}  // namespace tandro
