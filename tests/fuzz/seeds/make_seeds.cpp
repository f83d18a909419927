// Writes the seed corpora of the fuzz targets: valid frames of every code, as the encoders
// build them, and the bad inputs that matter most, one file per seed.
//
//   make_seeds <corpus root>      writes <root>/<target>/<seed name>
//
// The seeds are a starting point only: each target's own corpus grows from them. They are
// made by the program's encoders, so they follow the wire format as the code has it.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "wire/crc32.h"
#include "wire/frame.h"
#include "wire/file_header.h"
#include "wire/ready_packet.h"
#include "wire/compressed_block.h"
#include "wire/data_packet.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Every path that put writes starts from here, so main must set it before it calls the first
// builder.
std::string root;

// Creates the target's directory if it is missing and truncates an existing file, so a second run
// replaces seeds of the same name and leaves other files in the corpus alone.
void put(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(root + "/" + target);
  std::ofstream(root + "/" + target + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each braced part becomes its own Bytes, so frames and literal bytes mix freely. A part such as
// {7} is one byte of value 7, not seven zero bytes, because braces pick the vector's
// initializer-list constructor.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Passes no CRC width, so encode_frame's default applies. Two bytes, STX and the code letter, come
// before the body; payload() relies on that when it cuts them off.
Bytes frame(uint8_t code, const Bytes& payload = {}, bool resync = false) {
  return tandro::encode_frame(code, payload.data(), payload.size(), resync);
}

// Stops at the first NUL and does not copy it. Callers that want a NUL in the seed push it
// themselves or splice in {0}.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// The frame_stream header: FUZZ.BIN, five and a half blocks, file number 1.
constexpr uint16_t kBlock = 16;  // configuration byte 0x01

uint16_t block_length(uint16_t n) { return n == 6 ? kBlock / 2 : kBlock; }

// Bytes depend only on the block number, so verify() can rebuild the same block for its CRC. For n
// = 1 and i = 2 the value is 31 + 14 = 45. The first two bytes are then overwritten with STX and
// ESC, so every block holds values that cannot travel plainly inside a frame.
Bytes block_bytes(uint16_t n) {
  Bytes b(block_length(n));
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(n * 31 + i * 7);
  b[0] = 0x02;
  b[1] = 0x1B;
  return b;
}

// 'D' carries file number, block number (low byte first), set and block: 3 + 5 + 16 = 24 bytes for
// a full block. 'E' drops the numbers and 'F' the set as well, so those two only make sense after
// earlier packets. The block is exchanged with the set even for 'F', where the receiver must
// already know it.
Bytes data_payload(char code, uint16_t n, uint8_t file = 1, const tandro::SubstitutionSet& set = tandro::kDefaultSet) {
  Bytes p;
  if (code == 'D') p = {file, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
  if (code != 'F') p.insert(p.end(), set.begin(), set.end());
  Bytes b = block_bytes(n);
  tandro::exchange_block(b.data(), b.size(), set);
  p.insert(p.end(), b.begin(), b.end());
  return p;
}

Bytes reply(uint8_t file, uint16_t block) { return {file, static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8)}; }

// Copies at most 16 bytes of the version and no terminating NUL; the default text fills 12 of
// them.
Bytes ready(uint8_t flags1, uint16_t block_size = 1024, const char* version = "Tandro 1.13\xE0") {
  tandro::ReadyPacket p;
  std::memcpy(p.version.data(), version, std::min<size_t>(std::strlen(version), 16));
  p.ack_window = 8;
  p.block_size = block_size;
  p.flags1 = flags1;
  p.file_count = 1;
  p.batch_bytes = 1000;
  const auto a = p.encode();
  return Bytes(a.begin(), a.end());
}

// A name as long as the field is stored without a NUL. The block count is derived from size and
// block size, so the header agrees with itself, and the fixed time and date keep the output
// identical from run to run.
Bytes header(const char* name, int32_t size, uint16_t block_size, uint8_t number) {
  tandro::FileHeader h;
  std::memcpy(h.name.data(), name, std::min<size_t>(std::strlen(name), h.name.size()));
  h.size = size;
  h.block_size = block_size;
  h.block_count = static_cast<uint16_t>(tandro::FileHeader::blocks_for(size, block_size));
  h.time = 0x6000;
  h.date = 0x5A21;
  h.file_number = number;
  const auto a = h.encode();
  return Bytes(a.begin(), a.end());
}

// First block and count, low byte first, then four CRC bytes per block, also low byte first:
// verify(1, 3) gives 4 + 3 * 4 = 16 bytes. The CRC covers the block before any exchange.
Bytes verify(uint16_t first, uint16_t count) {
  Bytes p = {static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(count),
             static_cast<uint8_t>(count >> 8)};
  for (uint16_t i = 0; i < count; ++i) {
    Bytes b = block_bytes(static_cast<uint16_t>(first + i));
    // The short block 6 is padded with zeros, so the CRC always runs over kBlock bytes.
    b.resize(kBlock, 0);
    const uint32_t crc = tandro::crc32_block(b.data(), b.size());
    for (int k = 0; k < 4; ++k) p.push_back(static_cast<uint8_t>(crc >> (8 * k)));
  }
  return p;
}

void frame_stream() {
  const Bytes cfg = {0x01};
  const std::string t = "frame_stream";
  Bytes whole = cfg;
  whole = cat({whole, frame('D', data_payload('D', 1)), frame('E', data_payload('E', 2)),
               frame('F', data_payload('F', 3)), frame('F', data_payload('F', 4)), frame('D', data_payload('D', 5)),
               frame('F', data_payload('F', 6)), frame('C')});
  put(t, "whole_file", whole);
  // Only 'D' names its block, so it is the one data code that can arrive out of order.
  put(t, "out_of_order", cat({cfg, frame('D', data_payload('D', 2)), frame('D', data_payload('D', 1)),
                              frame('D', data_payload('D', 4)), frame('D', data_payload('D', 3)), frame('C')}));
  // Three seeds per code. C, K, P and Z take the default branch and are framed with an empty
  // payload.
  for (const char c : std::string("ACDEFHKMNOPQRSVZ")) {
    Bytes p;
    switch (c) {
      case 'A': case 'N': case 'S': p = reply(1, 2); break;
      // The three reply bytes come first; filler brings the payload to 41 bytes.
      case 'M': p = reply(1, 2); p.resize(41, 0x55); break;
      case 'D': case 'E': case 'F': p = data_payload(c, 1); break;
      case 'H': p = text("hello\r\n\x1b]0;x\x07"); p.push_back(0); break;
      case 'O': p = header("NEXT.BIN", 40, kBlock, 2); break;
      case 'Q': case 'R': p = ready(0x80); break;
      case 'V': p = verify(1, 3); break;
      default: break;
    }
    put(t, std::string("code_") + c, cat({cfg, frame(static_cast<uint8_t>(c), p)}));
    put(t, std::string("resync_") + c, cat({cfg, frame(static_cast<uint8_t>(c), p, true)}));
    // The same on the full-screen display (configuration bit 7).
    put(t, std::string("screen_") + c, cat({{0x81}, frame(static_cast<uint8_t>(c), p)}));
  }
  put(t, "noise", cat({cfg, text("\rTD*"), {0x18, 0x18, 0x0D, 0x41, 0x02, 0x02, 0x1B, 0x1B}, frame('Z')}));
  // The hand-made frame has 0x1E directly before the closing ESC. The valid frame after it gives
  // the receiver something to pick up again.
  put(t, "ends_in_1e", cat({cfg, {0x02, 'A', 0x11, 0x22, 0x33, 0x1E, 0x1B}, frame('D', data_payload('D', 1))}));
  // Dropping the last byte removes the terminator, so the next frame's STX arrives while the first
  // frame is still open. The third frame is intact.
  put(t, "lost_terminator", cat({cfg, [] { Bytes f = frame('D', data_payload('D', 1)); f.pop_back(); return f; }(),
                                 frame('D', data_payload('D', 2)), frame('D', data_payload('D', 3))}));
  // The encoder never puts more than two plain 0x18 in a row, so a run of four cannot come from
  // inside a frame it built.
  put(t, "abort", cat({cfg, {0x18, 0x18, 0x18, 0x18}}));
  // The file numbers 2 and 0 both differ from the announced file, which is number 1.
  put(t, "wrong_batch", cat({cfg, frame('D', data_payload('D', 1, 2)), frame('D', data_payload('D', 1, 0))}));
}

// Session records (see session.cpp).
void session() {
  const std::string t = "session";
  // Builds a record as session.cpp reads it: operation in the top three bits, code index in the
  // low five, then the length, low byte first. An empty 'C' is 01 00 00.
  auto plain = [](uint8_t code_index, const Bytes& payload, uint8_t kind = 0) {
    Bytes r = {static_cast<uint8_t>(kind << 5 | code_index), static_cast<uint8_t>(payload.size()),
               static_cast<uint8_t>(payload.size() >> 8)};
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
  };
  // The order must match the first sixteen entries of kCodes in session.cpp, because a record
  // stores the position and not the letter.
  const std::string codes = "ACDEFHKMNOPQRSVZ";
  auto index = [&](char c) { return static_cast<uint8_t>(codes.find(c)); };
  // An honest sender: D1, E2, F3..F6, then C.
  const Bytes honest = cat({{0x01}, {0x60, 1, 0}, {0x61}, {0x62}, {0x62}, {0x62}, {0x62}, plain(index('C'), {})});
  put(t, "honest_file", honest);
  // Lost and damaged frames among them.
  put(t, "lost_and_damaged", cat({{0x05}, {0x60, 1, 0}, {0x62 | 0x10}, {0x62}, {0x62 | 0x08}, {0x60, 2, 0},
                                  {0x60, 3, 0}, {0x61}, {0x62}, {0x62}, {0x60, 4, 0}, plain(index('C'), {})}));
  // 0x65 is 0x60 | 4 | 1: an 'E' packet whose five following bytes become the sender's set. The
  // 'F' blocks after it are exchanged with that set without carrying it.
  put(t, "new_set", cat({{0x04}, {0x60, 1, 0}, {0x65, 0x20, 0x21, 0x22, 0x23, 0x24}, {0x62}, {0x62},
                         plain(index('C'), {})}));
  // As above, but the set repeats 0x20 and contains 0x02, the STX value.
  put(t, "bad_set", cat({{0x04}, {0x60, 1, 0}, {0x65, 0x20, 0x20, 0x02, 0x23, 0x24}, {0x62}, plain(index('C'), {})}));
  for (const char c : codes) {
    Bytes p;
    if (c == 'A' || c == 'N' || c == 'S') p = reply(1, 1);
    // The comma keeps both steps under the condition; the padding here is zeros.
    if (c == 'M') p = reply(1, 1), p.resize(41);
    if (c == 'V') p = verify(1, 2);
    if (c == 'O') p = header("PLAIN.BIN", 40, 1024, 2);
    if (c == 'Q' || c == 'R') p = ready(0x80);
    if (c == 'H') p = text("chat\x1b[2J"), p.push_back(0);
    put(t, std::string("plain_") + c, cat({{0x01}, plain(index(c), p)}));
  }
  // After 0x80 come name choice, blocks, tail and file number, so the first record is SECOND.DAT
  // with 3 blocks, 4 extra bytes and number 2. 0x81 then overrides the computed fields: block size
  // 0, size 100, block count 9.
  put(t, "headers", cat({{0x01}, {0x80, 1, 3, 4, 2}, {0x80, 2, 3, 4, 3}, {0x80, 9, 0, 0, 4}, {0x81, 0, 1, 2, 5, 0, 0,
                                                                                             100, 0, 0, 0, 9, 0}}));
  // 0xA0 is silence in units of 8 ticks: 60 gives 480 ticks and 200 gives 1600.
  put(t, "timeouts", cat({{0x01}, {0x60, 1, 0}, {0xA0, 60}, {0xA0, 60}, {0x62}, {0xA0, 200}}));
  // 0xC0 feeds the next 8 bytes unframed. It also switches the harness's content check off for
  // this file.
  put(t, "raw", cat({{0x01}, {0xC0, 8, '\r', 'T', 'D', '*', 0x41, 0x42, 0x18, 0x18}, {0x62}, {0x60, 2, 0}}));
  put(t, "ready_and_chat", cat({{0x81}, {0xE4}, ready(0x81, 4096), {0xE1, 20},
                                text("\x1b]52;c;eA==\x07\x9b" "2J\a\a\b\b\r\x1b[21t\0")}));
}

void payload() {
  const std::string t = "payload";
  // Puts the maximum, low byte first, and a CRC width of 3 before the frame body, as payload.cpp
  // reads them.
  auto seed = [&](const std::string& name, uint16_t max, const Bytes& f) {
    Bytes b = {static_cast<uint8_t>(max), static_cast<uint8_t>(max >> 8), 3};
    b.insert(b.end(), f.begin(), f.end());
    put(t, name, b);
  };
  Bytes abc = frame('H', text("abc"));
  seed("abc", 3, Bytes(abc.begin() + 2, abc.end()));
  // A maximum one below the three payload bytes, which decode_payload must refuse.
  seed("abc_short_max", 2, Bytes(abc.begin() + 2, abc.end()));
  Bytes special(64);
  // The index is taken modulo 8 so that the literal's own NUL is never used.
  for (size_t i = 0; i < special.size(); ++i) special[i] = "\x02\x11\x13\x18\x1b\x1e\x18\x18"[i % 8];
  Bytes sf = frame('D', special);
  seed("special", 64, Bytes(sf.begin() + 2, sf.end()));
  seed("ends_in_1e", 10, {0x11, 0x22, 0x33, 0x41, 0x1E, 0x1B});
  // The terminator comes after one byte, before a three-byte CRC can be complete; the next seed
  // has exactly three bytes and so no payload.
  seed("crc_into_end", 10, {0x11, 0x1B});
  seed("crc_then_end", 10, {0x11, 0x22, 0x33, 0x1B});
  seed("zero_max", 0, {0x11, 0x22, 0x33, 0x41, 0x1B});
}

void header_name() {
  const std::string t = "header_name";
  // "ABCDEFGHIJKLM" fills all 13 bytes and leaves no NUL in the field. The literal with 0x01 is
  // split so that B is not read as another hex digit.
  const char* names[] = {"../x", "/etc/passwd", "C:\\x", "a\\..\\b", ".", "..", "", ("A\x01" "B"), "ABCDEFGHIJKLM",
                         "TANDRO.CFG", ".profile", "FOO/", "C:", "NORMAL.TXT", "x\x7f"};
  int i = 0;
  for (const char* n : names) {
    Bytes b(13, 0);
    std::memcpy(b.data(), n, std::min<size_t>(std::strlen(n), 13));
    // Seeds are numbered by position, so a name inserted in the middle renames those after it. The
    // directory ends in a slash, unlike the harness's default, and so takes the other branch of
    // its path check.
    put(t, "name_" + std::to_string(i++), cat({b, text("/srv/dl/")}));
  }
}

void text_lists() {
  const std::string t = "text_lists";
  // An option follows the 0x1A byte, the DOS end-of-text mark.
  put(t, "config", cat({{0}, text("-S2048\r\n-W4\r\n-NM\r\n-@A.CFG\r\n-LFdsz.log\r\n\x1a-O\r\n")}));
  put(t, "list", cat({{1}, text("DATA.BIN\r\n@B.LST\r\n*.BIN\r\n-x\r\n\r\n")}));
  put(t, "words", cat({{2}, text("-S4096"), {0}, text("DATA.BIN"), {0}, text("@B.LST"), {0}, text("-E0")}));
  put(t, "bad", cat({{3}, text("-S5000\r\n-Zq\r\n"), Bytes(200, 'x'), {0, 0x1a}}));
}

// Whole runs (see whole_run.cpp): replies to the file the program sends (OUT.BIN, 5000
// bytes, five blocks at -S1024), end signals, resume replies, an incoming file.
void whole_run() {
  const std::string t = "whole_run";
  // Block numbers go low byte first: ack(0, 1, 2500) is 40 01 C4 09.
  auto ack = [](uint8_t kind, uint8_t file, uint16_t block) {
    return Bytes{static_cast<uint8_t>(0x40 | kind), file, static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8)};
  };
  const Bytes z = {0xC3};
  const Bytes wait = {0x80, 10};  // the file is open by then
  put(t, "acked", cat({{0x02}, wait, ack(0, 1, 2), ack(0, 1, 5), z}));
  put(t, "nak_then_ack", cat({{0x02}, wait, ack(1, 1, 3), {0x80, 10}, ack(0, 1, 5), z}));
  put(t, "seek_back", cat({{0x02}, wait, ack(2, 1, 1), ack(0, 1, 5), z}));
  put(t, "skip", cat({{0x02}, wait, {0xC1}, z}));
  put(t, "restart", cat({{0x02}, wait, {0xC2}, {0x80, 20}, ack(0, 2, 5), z}));
  put(t, "resume_fresh", cat({{0x22}, {0x61, 0x90, 0, 4, 8, 0}, ack(0, 1, 5), z}));
  put(t, "resume_verify", cat({{0x22}, {0x61, 0xB0, 0, 4, 8, 0}, {0x80, 50}, ack(2, 1, 3), ack(0, 1, 5), z}));
  put(t, "incoming", cat({{0x82}, {0xE1, 1, 100, 0}, {0xC0}, ack(0, 1, 5), z}));
  put(t, "minimal_small", cat({{0x05}, wait, ack(0, 1, 100), {0x80, 200}, ack(0, 1, 2500), z}));
  // The one script without the closing 0xC3: nothing but waiting.
  put(t, "silence", cat({{0x03}, {0x80, 255}, {0x80, 255}, {0x80, 255}}));
}

// A block length less one (LE), the blocks held before it, and a compressed block; the
// history is the target's own text, so a seed made with the same text decodes.
void compressed_block() {
  const std::string t = "compressed_block";
  std::string text;
  // Blocks of up to 4096 bytes are read up to number 21, which ends at 86016, inside the 98304
  // bytes built here.
  for (int i = 0; text.size() < 24 * 4096; ++i) text += "block " + std::to_string(i) + " of the history, prefix text\n";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  tandro::BlockCompressor compressor;
  for (const auto& [length, held] : {std::pair<size_t, uint8_t>{1024, 0}, {1024, 8}, {512, 16}, {4096, 4}}) {
    tandro::BlockHistory history;
    // Blocks count from 1, so block n starts at (n - 1) * length. With 8 held, blocks 13 to 20 are
    // stored and block 21 is compressed against them; with 0 held the history stays empty. A held
    // count above 20 would reach block 0 and read before the text.
    for (uint32_t n = 21 - held; n < 21; ++n) history.store(n, bytes + (n - 1) * length, length);
    const auto packed = compressor.compress(bytes + 20 * length, length, 21, held, history);
    Bytes b = {static_cast<uint8_t>(length - 1), static_cast<uint8_t>((length - 1) >> 8), held};
    b.insert(b.end(), packed.begin(), packed.end());
    put(t, "block_" + std::to_string(length) + "_" + std::to_string(held), b);
  }
}

}  // namespace

// The first byte is the length of the runs the bytes are fed in.
void assembler() {
  const std::string t = "assembler";
  put(t, "frames", cat({{7}, frame('A', reply(1, 2), true), frame('Z'), frame('H', text("hi")),
                        frame('D', data_payload('D', 1)), frame('V', verify(1, 3))}));
  // The input stops right after an ESC that follows 0x1E, with no later frame to resynchronise on.
  put(t, "noise", cat({{0}, text("\rTD*"), {0x18, 0x18, 0x0D, 0x41, 0x02, 0x02, 0x1B, 0x1B}, frame('Z'),
                       {0x02, 'A', 0x11, 0x1E, 0x1B}}));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <corpus root>\n");
    return 2;
  }
  // Must come before the builders. They share nothing else, so their order is free.
  root = argv[1];
  frame_stream();
  session();
  payload();
  header_name();
  text_lists();
  whole_run();
  assembler();
  compressed_block();
  return 0;
}
