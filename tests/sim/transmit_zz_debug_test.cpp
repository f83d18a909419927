/*
 * Runs one transfer with damaged frames in both directions and prints what came of it, for
 * reading: the test holds no expectations. The environment chooses the options, the seed and
 * whether random line faults join in. After the run come both consoles, the faults it reported,
 * and the bytes that arrived each way, split into frames.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include "packet/framing.h"
#include "transfer_story.h"

namespace tandro::sim {
namespace {
std::vector<FrameFault> frame_faults(FaultKind kind, uint8_t mask = 0, uint16_t keep = 1) {
  std::vector<FrameFault> out;
  for (auto [code, nth] : std::vector<std::pair<uint8_t, uint32_t>>{
           {'D', 2}, {'D', 9}, {'F', 3}, {'F', 11}, {'E', 2}, {'A', 4}, {'A', 9}, {'N', 1}, {'S', 1}, {'C', 1}}) {
    out.push_back(FrameFault{kind, code, nth, mask, keep});
  }
  return out;
}
void dump(const char* name, const std::vector<TraceByte>& t, bool sent) {
  size_t i = 0;
  int fileno = -1; int last = 0;
  while (i < t.size()) {
    if (t[i].byte != 0x02) { if (!sent) printf("%s %u junk %02x\n", name, t[i].ms, t[i].byte); ++i; continue; }
    // A 1E shields the byte after it, so an escaped 1B does not end the frame: in 02 44 1E 1B 41
    // 1B the scan steps from index 2 to 4 to 5 and stops there.
    size_t e = i + 2;
    while (e < t.size() && t[e].byte != 0x1B) e += t[e].byte == 0x1E ? 2 : 1;
    if (e >= t.size()) break;
    std::vector<uint8_t> f; for (size_t k = i + 2; k <= e; ++k) f.push_back(t[k].byte);
    std::vector<uint8_t> d(9000); uint16_t n = 0;
    bool ok = f.size() > 1 ? decode_payload(f.data(), f.size(), d.data(), 9000, &n) : true;
    char c = static_cast<char>(t[i+1].byte);
    printf("%s %u %02x len=%u ok=%d", name, t[i].ms, t[i+1].byte, n, ok);
    // Of the data packets only 'D' names its block, low byte first (02 01 is 258). 'E' and 'F' are
    // counted on from the last number, which is a guess once a frame is missing.
    if (c=='D' && n>=3) { last = d[1]|d[2]<<8; fileno=d[0]; printf(" file=%d blk=%d", fileno, last); }
    else if (c=='E'||c=='F') printf(" blk~%d", ++last);
    else if ((c=='A'||c=='N'||c=='S') && n==3) printf(" file=%d blk=%d", d[0], d[1]|d[2]<<8);
    printf("\n");
    i = e + 1;
  }
}
TEST(ZZDebug, Run) {
  Transfer t;
  const char* env = getenv("DBG_OPTS");
  std::string opts = env ? env : "-NM";
  size_t p0 = 0;
  while (p0 < opts.size()) { size_t q = opts.find(' ', p0); if (q == std::string::npos) q = opts.size(); t.both(opts.substr(p0, q - p0)); p0 = q + 1; }
  const uint64_t seed = std::stoull(getenv("DBG_SEED") ? getenv("DBG_SEED") : "12");
  t.scenario.seed = seed;
  t.a.send("a1.bin", random_bytes(40000, seed));
  t.a.send("a2.txt", std::string(15000, 'a'));
  t.b.send("b1.bin", random_bytes(50000, seed + 1));
  const bool all = getenv("DBG_ALL") != nullptr;
  for (Faults* f : {&t.line().a_to_b, &t.line().b_to_a}) {
       if (all) {
       f->bit_error = one_in(200000);
       f->drop = one_in(30000);
       f->duplicate = one_in(30000);
       f->insert = one_in(30000);
       }
       f->frames = frame_faults(FaultKind::flip_code);
       // Three later, to hit other frames than the code flips do: 'D' 5 and 12 against 2 and 9.
       if (all) for (const FrameFault& x : frame_faults(FaultKind::flip_stx)) f->frames.push_back({x.kind, x.code, x.nth + 3});
  }
  TransferResult r = t.run();
  printf("%s\n=====\n%s\n", r.run.a.text().c_str(), r.run.b.text().c_str());
  for (auto& fr : r.run.faults) printf("%s\n", describe(fr).c_str());
  dump("A>B arrived", r.run.a_to_b.trace.arrived, false);
  dump("B>A arrived", r.run.b_to_a.trace.arrived, false);
}
}
}
