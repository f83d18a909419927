// Extensions: what two ends of this program may do beyond the plain wire, and how they agree.
//
// Every ready packet carries the sender's capability word, 32 bits little-endian at offset 26
// (wire/ready_packet.h), a field that an end speaking only the plain wire sends as zero and
// ignores on receipt. Each bit offers one extension:
//
//   bit  name    letter  what changes on the wire when both ends offer it
//   0    frames  F       the CRC of an 'E' or 'F' data packet also covers the number of
//                        its block, and an 'F' the set it was exchanged with
//                        (wire/data_packet.h): one that follows a data packet lost without
//                        a trace fails its CRC instead of landing in the wrong place
//   1    empty   E       the receiver answers the header of an empty file with an ACK of
//                        block 0 (wire/reply.h); the sender counts the file as sent only
//                        then, and sends the same header again after a time-out without it
//   2    names   N       a file header carries the whole name, up to 255 bytes of UTF-8,
//                        after the 46 bytes of the plain wire (wire/long_name.h)
//   3    sizes   S       64-bit sizes and 32-bit block numbers for a file the plain header
//                        cannot describe (wire/file_header.h): its header, 'D' packets,
//                        replies and VERIFY packets carry them; every other file goes as on
//                        the plain wire. The ready packet carries a batch total above
//                        INT32_MAX in full (wire/ready_packet.h)
//   5    resize  B       the sender may change the block size within a file, announced by
//                        a resize packet 'B' (wire/resize.h)
//   6    compress Z      a data packet may carry its block compressed, when that is
//                        shorter on the line (wire/compressed_block.h)
//   7    fec     R       a data frame may carry Reed-Solomon parity after its payload
//                        (wire/fec.h), which the receiver uses to repair it before its CRC
//                        is checked; the receiver tells the sender what it repaired in a
//                        'T' packet (wire/repair_report.h)
//   4, 8..31     -       reserved: sent as zero, ignored on receipt
//
// An extension is on only when both words carry its bit. Each end takes the remote's word
// from the first ready packet of the remote that passes its CRC and is not a resume reply,
// and keeps it for the run: every ready packet an end sends carries the same word, so a later
// one can only repeat it. The agreement is settled before either end sends a file: an end
// sends its first file header only after a ready packet of the remote that answers one of
// its own (flags 1 bit 7), and the remote sent that answer after taking our word, so both
// ends agree on the same set before the first byte that an extension changes. With `-NE` an
// end offers nothing and its wire is the plain wire, byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tandro {

// One extension: its bit in the capability word and how the agreed set names it.
struct ExtensionInfo {
  uint32_t bit;
  const char* name;
  char letter;
};

// The extensions this program can do, in the order they are shown; kExtSupported is what it
// offers unless `-NE` is given.
inline constexpr uint32_t kExtBoundFrames = 1u << 0;
inline constexpr uint32_t kExtEmptyAnswered = 1u << 1;
inline constexpr uint32_t kExtLongNames = 1u << 2;
inline constexpr uint32_t kExtSizes = 1u << 3;
inline constexpr uint32_t kExtResize = 1u << 5;
inline constexpr uint32_t kExtCompress = 1u << 6;
inline constexpr uint32_t kExtFec = 1u << 7;

inline constexpr std::array<ExtensionInfo, 7> kExtensionTable{{
    {kExtBoundFrames, "frames", 'F'},
    {kExtEmptyAnswered, "empty", 'E'},
    {kExtLongNames, "names", 'N'},
    {kExtSizes, "sizes", 'S'},
    {kExtResize, "resize", 'B'},
    {kExtCompress, "compress", 'Z'},
    {kExtFec, "fec", 'R'},
}};
inline constexpr uint32_t kExtSupported =
    kExtBoundFrames | kExtEmptyAnswered | kExtLongNames | kExtSizes | kExtResize | kExtCompress | kExtFec;

inline constexpr size_t kCapabilityOffset = 26;
inline constexpr size_t kCapabilityBytes = 4;

class Extensions {
 public:
  // What this end offers: kExtSupported, or 0 under -NE.
  void set_offer(uint32_t word) { offered_ = word; }
  uint32_t offered() const { return offered_; }

  // The remote's word from one of its ready packets; only the first one counts.
  void take_remote(uint32_t word) {
    if (remote_known_) return;
    remote_ = word;
    remote_known_ = true;
  }
  bool remote_known() const { return remote_known_; }
  // Whether the remote's word offers `bit` (known or not, agreed or not).
  bool remote_offers(uint32_t bit) const { return remote_known_ && (remote_ & bit) != 0; }

  uint32_t agreed() const { return remote_known_ ? offered_ & remote_ : 0; }
  bool on(uint32_t bit) const { return (agreed() & bit) != 0; }

  // The agreed set in words ("frames") and in letters ("F"); empty when nothing is agreed.
  std::string names() const;
  std::string letters() const;

 private:
  uint32_t offered_ = kExtSupported;
  uint32_t remote_ = 0;
  bool remote_known_ = false;
};

}  // namespace tandro
