// What the sender knows of each block of the file it sends, for selective repeat toward a
// remote of this program (one that agreed any extension, wire/extensions.h). Nothing on the
// wire changes but which blocks go when; toward an end of the plain wire, or under -NE, the
// transmitter goes over blocks again as it always has.
//
// The receiver answers every block it takes with an ACK of that block (also a block ahead of
// a gap, and a block it already held), so an ACK of block n shows that n is held whatever
// the gaps below it. The sender keeps one bit per block for that, and then, going over a
// stretch again after a SEEK or a time-out, leaves out what the remote is known to hold.
//
// The line keeps the order of the frames, and every data frame gets a serial number in the
// order it was handed to the driver. An ACK of n shows that the remote has taken in every
// frame up to the latest sending of n (`seen`: the highest such serial). A NAK or a
// backward SEEK for a block whose latest sending is after `seen` and younger than a round
// trip may have been sent before that copy arrived: the remote's reply rules ask for a
// missing block again every ten blocks, and a reply that crossed the copy on the line would
// otherwise bring a second copy (and a SEEK a whole stretch) for nothing. Such a reply is
// `stale`; a copy that went astray is asked for again by the remote's next reply, which then
// finds its sending seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tandro {

class SentBlocks {
 public:
  // A file (or a restart) of `count` blocks: nothing sent, nothing known held.
  void new_file(uint32_t count);

  // The file now has `count` blocks (a resize renumbered those past the ones sent): what is
  // known of blocks 1 to count stays.
  void grow(uint32_t count) { entries_.resize(static_cast<size_t>(count) + 1); }
  // The serial number the next data frame gets, and the highest serial the remote has been
  // seen to take in (see the top of this file).
  uint32_t next_serial() const { return next_serial_; }
  uint32_t seen() const { return seen_; }

  // A data frame of block n was handed to the driver at `tick`.
  void sent(uint32_t n, uint32_t tick);
  // An ACK of block n was taken.
  void acked(uint32_t n);

  bool held(uint32_t n) const { return n < entries_.size() && entries_[n].held; }
  // Whether the latest copy of block n went compressed.
  void set_packed(uint32_t n, bool packed) {
    if (n < entries_.size()) entries_[n].packed = packed;
  }
  bool packed(uint32_t n) const { return n < entries_.size() && entries_[n].packed; }
  // A NAK or a backward SEEK for block n taken at `now` crossed our latest copy of n on the
  // line (see the top of this file); `round_trip` bounds how long a copy may be under way.
  bool stale(uint32_t n, uint32_t now, uint32_t round_trip) const;
  // When block n last went (0 when never).
  uint32_t sent_at(uint32_t n) const { return n < entries_.size() ? entries_[n].tick : 0; }

  // A stale request is not forgotten: it waits until its copy should have been
  // acknowledged, and the block goes again then unless it was (`due`).
  void defer(uint32_t n);
  // The first deferred block whose copy is older than `limit` and still unacknowledged, taken
  // off the list; deferred blocks acknowledged meanwhile are dropped. 0 when none is due.
  uint32_t due(uint32_t now, uint32_t limit);

 private:
  struct Entry {
    uint32_t serial = 0;  // of the latest sending; 0: never sent
    uint32_t tick = 0;    // of the latest sending
    uint16_t sends = 0;
    bool held = false;
    bool packed = false;
  };
  std::vector<Entry> entries_;  // indexed by block number, 0 unused
  std::vector<uint32_t> deferred_;
  uint32_t next_serial_ = 1;
  uint32_t seen_ = 0;
};

}  // namespace tandro
