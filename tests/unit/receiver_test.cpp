// Assembling frames from the byte stream and dispatching them; the ready handshake's packet
// handler and its merge of the remote's settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "wire/frame.h"
#include "receive/handshake.h"
#include "scripted_link.h"

namespace tandro {
namespace {

using Bytes = std::vector<uint8_t>;

// Feeds hand-made byte streams and encoded frames into a scripted serial line, lets poll_receive
// assemble and dispatch them, and checks what reached the session: completion flags, options,
// totals, events and console text. Other tests go the opposite way, calling send_ready and
// decoding the bytes it put on the line. A frame starts with 0x02 and a code byte and ends with
// 0x1B. Input must be queued before the poll, since nothing is taken in until then.
Bytes frame(uint8_t code, const Bytes& payload = {}) {
  return encode_frame(code, payload.data(), payload.size(), false);
}

TEST(PacketReceiver, FrameBoundaries) {
  // Bytes before 0x02 are skipped, and a second 0x02 starts the frame afresh instead of becoming
  // its code. 0x1B outside a frame, or straight after 0x02, yields no packet. 0x5A is 'Z', which
  // ends the batch only when it carries no payload; 0x58 is decimal 88, the number in the message.
  struct Case {
    const char* what;
    Bytes stream;
    bool batch_done;
    const char* shown;
  } cases[] = {
      {"garbage before the frame", {0x41, 0x02, 0x5A, 0x1B}, true, ""},
      {"repeated STX", {0x02, 0x02, 0x5A, 0x1B}, true, ""},
      {"lone ESC and an empty frame", {0x1B, 0x02, 0x1B}, false, ""},
      {"unknown code", {0x02, 0x58, 0x1B}, false, "Bad message code '88'\r\n"},
      {"end signal with bytes in it", {0x02, 0x5A, 0x41, 0x1B}, false, ""},
  };
  for (const Case& c : cases) {
    LinkFixture f;
    f.receive(c.stream);
    f.s.receiver.poll_receive();
    EXPECT_EQ(f.s.completion.remote_batch_done, c.batch_done) << c.what;
    if (*c.shown) {
      EXPECT_NE(f.text().find(c.shown), std::string::npos) << c.what;
    }
    // Bad input is used up as well, so nothing stays behind to be taken for part of the next
    // frame.
    EXPECT_EQ(f.s.receiver.pending(), 0u) << c.what;
  }
}

TEST(PacketReceiver, DiscardsAreClassified) {
  LinkFixture f;
  // The wake-up string that precedes a hello and the 0x18 bytes are expected between frames and go
  // uncounted. The two letters sent next are noise, and each adds one.
  f.receive({'\r', 'T', 'D', '*', 0x18, 0x18, '\r'});
  f.s.receiver.poll_receive();
  EXPECT_EQ(f.s.receiver.unexpected_discards, 0u);
  f.receive({0x41, 0x42});
  f.s.receiver.poll_receive();
  EXPECT_EQ(f.s.receiver.unexpected_discards, 2u);
}

TEST(PacketReceiver, OverlongNoiseIsDroppedAndTheNextFrameArrives) {
  LinkFixture f;
  Bytes noise = {0x02};
  // The vector already holds the 0x02, so 1048575 letters follow it.
  noise.resize(1 << 20, 0x41);  // a megabyte without a terminator
  f.receive(noise);
  f.receive(frame('Z'));
  while (!f.serial.rx.empty()) f.s.receiver.poll_receive();
  // Only a lower bound, as the count depends on where the receiver cuts off. What matters is that
  // the 'Z' frame is then recognised by its own start byte, although nothing ever ended the noise.
  EXPECT_GE(f.s.receiver.overlong_frames, 1u);
  EXPECT_TRUE(f.s.completion.remote_batch_done);
}

// Builds the 41-byte ready payload with just the fields a test cares about. The version text must
// fit the packet's field, because the copy is as long as the text.
Bytes ready_payload(uint16_t window, uint16_t block, uint8_t flags1, uint16_t files = 0, int32_t bytes = 0,
                    const char* version = "Tandro 1.13\xE0", uint32_t capabilities = 0) {
  ReadyPacket p;
  p.capabilities = capabilities;
  std::memcpy(p.version.data(), version, std::strlen(version));
  p.ack_window = window;
  p.block_size = block;
  p.flags1 = flags1;
  p.file_count = files;
  p.batch_bytes = bytes;
  const auto a = p.encode();
  return Bytes(a.begin(), a.end());
}

TEST(Handshake, ReadyPacketLayout) {
  LinkFixture f;
  f.s.totals.tx_file_count = 2;
  // Four different bytes, so a swapped or shortened field would show after decoding.
  f.s.totals.tx_batch_bytes = 0x01020304;
  f.s.options.resume = 1;
  f.s.handshake.send_ready(READY_HELLO);
  const Bytes& sent = f.serial.sent;
  ASSERT_GE(sent.size(), 8u);
  // Four wake-up bytes put the start byte at index 4, the code at 5 and the payload at 6. The
  // decode below therefore drops 6 bytes in front and the final carriage return, 7 in all.
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 4), (Bytes{'\r', 'T', 'D', '*'}));
  EXPECT_EQ(sent[5], 'R');
  EXPECT_EQ(sent.back(), '\r');
  // The frame decodes to the 41 bytes we meant.
  Bytes payload(41);
  uint16_t stored = 0;
  ASSERT_TRUE(decode_payload(sent.data() + 6, sent.size() - 7, payload.data(), 41, &stored));
  const ReadyPacket p = ReadyPacket::decode(payload.data());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.version.data())), "Tandro 1.13\xE0");
  EXPECT_EQ(p.block_size, 1024);
  EXPECT_EQ(p.ack_window, 8);
  EXPECT_EQ(p.flags1, kReadyXonXoff | kReadyResume);
  EXPECT_EQ(p.file_count, 2);
  EXPECT_EQ(p.batch_bytes, 0x01020304);
  EXPECT_EQ(payload[16] | payload[24] | payload[32] | payload[33] | payload[34], 0);
  EXPECT_EQ(p.capabilities, kExtSupported);

  f.serial.sent.clear();
  f.s.totals.tx_file_count = 0;
  f.s.handshake.send_ready(READY_RESUME_VERIFY);
  EXPECT_EQ(f.serial.sent[1], 'Q');  // no wake-up string for a reply, code 'Q' with no files
}

TEST(Handshake, MergeTable) {
  // Without priority on either side, a remote that has files ('R') leaves our window and block
  // size alone but can switch acks off and resume on; one without files ('Q') sets both sizes. A
  // remote with priority overrides even our own priority and replaces all the settings, so an
  // XON/XOFF flag it leaves out turns ours off. Local priority alone keeps everything.
  struct Case {
    const char* what;
    bool local_priority;
    uint8_t code;
    uint8_t remote_flags;
    // Only the low part of the window counts: 0x8004 is taken as 4. An unusable block size is
    // dropped by itself, so 8192 leaves 1024 in place while the window of 6 still applies.
    uint16_t remote_window, remote_block;
    int16_t window;
    uint16_t block;
    bool acks_off, xon, resume, minimal;
  } cases[] = {
      {"remote has files, no priority", false, 'R', kReadyAcksOff | kReadyResume | kReadyMinimalBlocks, 3, 512,
       8, 1024, true, true, true, false},
      {"remote has no files: its size and window", false, 'Q', 0, 3, 512, 3, 512, false, true, false, false},
      {"remote takes priority", false, 'R', kReadyPriority | kReadyMinimalBlocks, 0x8004, 2048, 4, 2048, false,
       false, false, true},
      {"local priority: nothing changes", true, 'Q', kReadyAcksOff, 3, 512, 8, 1024, false, true, false, false},
      {"both priority: take the remote's", true, 'R', kReadyPriority, 5, 256, 5, 256, false, false, false, false},
      {"remote block size out of range is ignored", false, 'Q', 0, 6, 8192, 6, 1024, false, true, false, false},
  };
  for (const Case& c : cases) {
    LinkFixture f;
    f.s.options.take_priority = c.local_priority;
    f.s.options.effective_speed = 2400;
    f.receive(frame(c.code, ready_payload(c.remote_window, c.remote_block, c.remote_flags)));
    f.s.receiver.poll_receive();
    const Options& o = f.s.options;
    EXPECT_EQ(o.ack_window, c.window) << c.what;
    EXPECT_EQ(o.block_size, c.block) << c.what;
    EXPECT_EQ(o.acks_disabled, c.acks_off) << c.what;
    EXPECT_EQ(o.xon_xoff, c.xon) << c.what;
    EXPECT_EQ(o.resume, c.resume) << c.what;
    EXPECT_EQ(o.minimal_blocks, c.minimal) << c.what;
    // No row sets the reply flag, so each packet counts as a hello, even where its settings were
    // refused.
    EXPECT_EQ(f.s.events.ready_kind, READY_HELLO) << c.what;
  }
}

TEST(Handshake, VersionCountsAndTiming) {
  LinkFixture f;
  f.s.options.effective_speed = 2400;
  f.receive(frame('R', ready_payload(8, 1000, kReadyIsReply, 3, 12345, "Tandro 1.13\xE0")));
  f.s.receiver.poll_receive();
  // The version kept is the text after the first space, cut to 8 characters: "X 123456789" further
  // down gives "12345678".
  EXPECT_EQ(f.s.handshake.remote_version, "1.13\xE0");
  EXPECT_EQ(f.s.totals.rx_file_count, 3);
  EXPECT_EQ(f.s.totals.rx_batch_bytes, 12345);
  // At ten bits per byte, 1024 * 10000 / 2400 is 4266 ms after integer division, and four blocks
  // make 17064. Multiplying by four before dividing would give 17066. The block size is our 1024,
  // not the 1000 in the packet, since an 'R' without priority doesn't change it.
  EXPECT_EQ(f.s.events.four_block_ms, (1024 * 10000 / 2400) * 4);
  EXPECT_EQ(f.s.events.ready_kind, READY_REPLY);

  LinkFixture g;
  g.receive(frame('R', ready_payload(8, 1024, 0, 0, 0, "X 123456789")));
  g.s.receiver.poll_receive();
  EXPECT_EQ(g.s.handshake.remote_version, "12345678");
}

TEST(Handshake, DamagedOrMisSizedReadyPacketsAreAnsweredWithAHello) {
  for (size_t length : {size_t{40}, size_t{3}}) {
    LinkFixture f;
    Bytes payload = ready_payload(8, 512, 0);
    // The frame is encoded after the resize, so it is well formed on the line and only its length
    // is wrong.
    payload.resize(length);
    f.receive(frame('Q', payload));
    f.s.receiver.poll_receive();
    EXPECT_NE(f.text().find("Bad ready packet CRC\r\n"), std::string::npos);
    // A 'Q' packet would have set 512, so 1024 shows that nothing was taken from the rejected one.
    EXPECT_EQ(f.s.options.block_size, 1024);
    EXPECT_EQ(Bytes(f.serial.sent.begin(), f.serial.sent.begin() + 4), (Bytes{'\r', 'T', 'D', '*'}));
  }
}

// The words a sent ready packet carries at offset 26, little-endian.
uint32_t sent_capabilities(const Bytes& sent) {
  // The start byte is searched for because a hello has the wake-up string in front and a reply
  // does not.
  const auto start = std::find(sent.begin(), sent.end(), uint8_t{0x02});
  Bytes payload(41);
  uint16_t stored = 0;
  const size_t offset = static_cast<size_t>(start - sent.begin()) + 2;
  // All bits set reports a packet that could not be decoded.
  if (!decode_payload(sent.data() + offset, sent.size() - offset - 1, payload.data(), 41, &stored)) return ~0u;
  return ReadyPacket::decode(payload.data()).capabilities;
}

TEST(Handshake, CapabilityWordOfferedAndTaken) {
  // Every ready packet offers what this build can do, or nothing under -NE.
  for (const bool plain : {false, true}) {
    LinkFixture f;
    if (plain) f.s.settings.parse_option("-NE");
    for (ReadyKind type : {READY_HELLO, READY_REPLY, READY_RESUME_FRESH}) {
      f.serial.sent.clear();
      f.s.handshake.send_ready(type);
      EXPECT_EQ(sent_capabilities(f.serial.sent), plain ? 0u : kExtSupported) << plain << " " << int{type};
    }
  }
  // The remote's word counts from its first ready packet that is not a resume reply; a
  // resume reply before it and any word after it are not taken.
  LinkFixture f;
  // Carries 0x5, but as a resume reply it must leave the remote's word unknown.
  f.receive(frame('R', ready_payload(8, 512, kReadyIsReply | kReadyResumeReply, 0, 0, "Tandro 1.13\xE0", 0x5)));
  f.s.receiver.poll_receive();
  EXPECT_FALSE(f.s.extensions.remote_known());
  f.receive(frame('R', ready_payload(8, 512, 0, 0, 0, "Tandro 1.13\xE0", ~0u)));
  // Were this zero taken as well, the agreed set would end up empty. The word with all bits set
  // came first and stands, so what remains is exactly our own offer.
  f.receive(frame('R', ready_payload(8, 512, kReadyIsReply, 0, 0, "Tandro 1.13\xE0", 0)));
  f.s.receiver.poll_receive();
  EXPECT_TRUE(f.s.extensions.remote_known());
  EXPECT_EQ(f.s.extensions.agreed(), kExtSupported);
}

TEST(Extensions, OnlyWhatBothEndsOffer) {
  // The agreed set is the bitwise AND of both words: 0x6 and 0x3 share only bit 0x2.
  struct Case {
    uint32_t ours, theirs, agreed;
  } cases[] = {{0x3, 0x3, 0x3}, {0x3, 0x1, 0x1}, {0x0, 0xFFFFFFFF, 0x0}, {0x3, 0x0, 0x0}, {0x6, 0x3, 0x2}};
  for (const Case& c : cases) {
    Extensions e;
    e.set_offer(c.ours);
    EXPECT_EQ(e.agreed(), 0u) << "nothing is agreed before the remote's word";
    e.take_remote(c.theirs);
    EXPECT_EQ(e.agreed(), c.agreed) << c.ours << " " << c.theirs;
  }
}

TEST(Handshake, ResumeDecisionIsNotOverwritten) {
  LinkFixture f;
  f.receive(frame('R', ready_payload(8, 512, kReadyIsReply | kReadyResumeReply | kReadyResumeVerify)));
  // Both frames are waiting before the one poll. On its own this plain reply would set
  // READY_REPLY, so the earlier verify decision has to survive it.
  f.receive(frame('R', ready_payload(8, 512, kReadyIsReply)));
  f.s.receiver.poll_receive();
  EXPECT_EQ(f.s.events.ready_kind, READY_RESUME_VERIFY);
  EXPECT_EQ(f.s.options.block_size, 1024) << "a resume reply changes no setting";
}

}  // namespace
}  // namespace tandro
