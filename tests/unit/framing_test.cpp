/*
 * Pins down the wire format of a single frame from both sides. Fixed byte strings check the
 * encoder and its substitution of special bytes, random payloads go through encoder and decoder
 * and must come back equal, and handmade or damaged frames go to the decoder alone. decode()
 * connects the two sides by skipping the STX and code that decode_payload does not take.
 */
#include "wire/frame.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "wire/crc32.h"

namespace tandro {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes frame(uint8_t code, const Bytes& payload, bool resync = false) {
  return encode_frame(code, payload.data(), payload.size(), resync);
}

Bytes escaped(const Bytes& run) {
  Bytes out;
  append_escaped(out, run.data(), run.size());
  return out;
}

// Decodes a frame produced by encode_frame: skips STX and code.
bool decode(const Bytes& f, Bytes* payload, uint16_t max, uint16_t* stored) {
  // The frame must have no resync byte in front, as exactly two bytes are skipped. *stored is used
  // even after a failure, so the caller has to set it beforehand.
  payload->assign(max, 0);
  const bool good = decode_payload(f.data() + 2, f.size() - 2, payload->data(), max, stored);
  payload->resize(*stored);
  return good;
}

TEST(Framing, KnownFrames) {
  // 3D BE DB are the low three bytes of the CRC-32 of "abc", lowest first and without the final
  // inversion: CADBBE3Dh. A frame without payload carries no CRC at all.
  EXPECT_EQ(frame('H', {0x61, 0x62, 0x63}), (Bytes{0x02, 0x48, 0x3D, 0xBE, 0xDB, 0x61, 0x62, 0x63, 0x1B}));
  EXPECT_EQ(frame('Z', {}), (Bytes{0x02, 0x5A, 0x1B}));
  EXPECT_EQ(frame('Z', {}, true), (Bytes{0x1B, 0x02, 0x5A, 0x1B}));
}

// A special byte becomes 1Eh and the byte with its top bit flipped, so 02h gives 1Eh 82h.
// Control-X is replaced only straight after another one.
TEST(Framing, Substitution) {
  struct Case {
    Bytes in, out;
  } cases[] = {
      {{0x18, 0x18, 0x18}, {0x18, 0x1E, 0x98, 0x1E, 0x98}},
      {{0x18}, {0x18}},
      {{0x18, 0x41, 0x18}, {0x18, 0x41, 0x18}},
      {{0x02, 0x11, 0x13, 0x1B, 0x1E}, {0x1E, 0x82, 0x1E, 0x91, 0x1E, 0x93, 0x1E, 0x9B, 0x1E, 0x9E}},
      {{0x82, 0x91, 0x00, 0xFF}, {0x82, 0x91, 0x00, 0xFF}},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(c.in), c.out);
}

TEST(Framing, NeverMoreThanTwoPlainControlXInARow) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 2000; ++trial) {
    Bytes payload(1 + rng() % 64);
    for (auto& b : payload) b = (rng() % 3 == 0) ? 0x18 : static_cast<uint8_t>(rng());
    const Bytes f = frame('D', payload);
    int run = 0;
    for (uint8_t b : f) {
      run = (b == 0x18) ? run + 1 : 0;
      // The first 18h of an escaped run stays plain, so two can meet where one run ends and the
      // next begins.
      ASSERT_LE(run, 2);
    }
  }
}

TEST(Framing, RoundTripOfRandomPayloads) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 100000; ++trial) {
    Bytes payload(1 + rng() % 48);
    for (auto& b : payload) b = static_cast<uint8_t>(rng() % 5 == 0 ? "\x02\x11\x13\x18\x1b\x1e"[rng() % 6] : rng());
    const Bytes f = frame('D', payload);
    // Leaves out the STX, the code and the end byte. 18h and 1Eh are not tested for, as both may
    // rightly appear.
    for (size_t i = 2; i + 1 < f.size(); ++i) ASSERT_TRUE(f[i] != 0x02 && f[i] != 0x1B && f[i] != 0x11 && f[i] != 0x13);
    Bytes out;
    uint16_t stored = 0;
    ASSERT_TRUE(decode(f, &out, 4104, &stored));
    ASSERT_EQ(out, payload);
  }
}

TEST(Framing, UnsubstitutionTakesAnyByteAfterThePrefix) {
  // 1Eh 9Bh is a payload 1Bh and does not end the frame; 1Eh 41h gives C1h.
  Bytes payload = {0x1B, 0xC1};
  uint32_t crc = crc32_block(payload.data(), payload.size());
  Bytes f = {0x02, 'H'};
  Bytes field = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16)};
  append_escaped(f, field.data(), field.size());
  // Written by hand because the encoder sends C1h as it is and would never produce 1Eh 41h.
  f.insert(f.end(), {0x1E, 0x9B, 0x1E, 0x41, 0x1B});
  Bytes out;
  uint16_t stored = 0;
  EXPECT_TRUE(decode(f, &out, 80, &stored));
  EXPECT_EQ(out, payload);
}

TEST(Framing, DamagedFrames) {
  const Bytes good = frame('H', {0x61, 0x62, 0x63});
  struct Case {
    const char* what;
    Bytes f;
    uint16_t max;
    bool ok;
    int stored;  // -1: not reached
  } cases[] = {
      {"intact", good, 80, true, 3},
      {"one byte longer than the maximum", good, 2, false, 2},
      {"one byte shorter than the maximum", good, 4, true, 3},
      {"payload byte changed", {0x02, 0x48, 0x3D, 0xBE, 0xDB, 0x61, 0x62, 0x64, 0x1B}, 80, false, 3},
      {"crc runs into the terminator", {0x02, 0x48, 0x3D, 0xBE, 0x1B}, 80, false, -1},
      {"crc but no payload", {0x02, 0x48, 0x3D, 0xBE, 0xDB, 0x1B}, 80, false, 0},
      {"1Eh before the terminator", {0x02, 0x48, 0x3D, 0xBE, 0xDB, 0x61, 0x1E, 0x1B}, 80, false, 1},
      {"1Eh in the crc before the terminator", {0x02, 0x48, 0x3D, 0x1E, 0x1B}, 80, false, -1},
      {"packet without payload", {0x02, 0x48, 0x1B}, 80, false, -1},
  };
  for (const Case& c : cases) {
    Bytes out;
    // A value no case can store, so finding it again shows that the decoder gave up before setting
    // the count.
    uint16_t stored = 999;
    EXPECT_EQ(decode(c.f, &out, c.max, &stored), c.ok) << c.what;
    EXPECT_EQ(stored, c.stored < 0 ? 999 : c.stored) << c.what;
  }
}

TEST(Framing, MaxLengthZeroSkipsThePayload) {
  const Bytes f = frame('H', {1, 2, 3});
  uint16_t stored = 5;
  // Three bytes against a maximum of 0 still count as good, unlike the overlong case above.
  // Nothing is written, which is why a null buffer will do, and the count keeps its 5.
  EXPECT_TRUE(decode_payload(f.data() + 2, f.size() - 2, nullptr, 0, &stored));
  EXPECT_EQ(stored, 5);
}

TEST(Framing, LongestFrameFitsTheBound) {
  // The worst case for size: each 1Eh takes two bytes on the wire, and the resync byte adds one
  // more.
  Bytes payload(kMaxPayload, 0x1E);
  EXPECT_LE(frame('D', payload, true).size(), kMaxFrame);
}

}  // namespace
}  // namespace tandro
