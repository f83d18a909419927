// The machine's file system behind the seam (what it refuses) and the simulator's twin (the
// faults it lays over it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "platform/posix_file_system.h"
#include "sim/sim_file_system.h"
#include "temp_dir.h"

namespace tandro {
namespace {

// Whether the descriptor open on path has O_NONBLOCK set: 1 or 0, or -1 when none is open on it.
int nonblocking_descriptor_on(const std::string& path) {
  // Linux lists each open descriptor under /proc/self/fd as a link to its file. The target is a
  // resolved absolute path, so `path` has to be absolute and free of links to match. The first
  // match wins, and numbers from 1024 up are not looked at.
  for (int fd = 0; fd < 1024; ++fd) {
    // readlink adds no terminating zero. The zeroed buffer and the length one short of it supply
    // one, which the comparison with `path` needs.
    char link[PATH_MAX] = {};
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (readlink(proc.c_str(), link, sizeof link - 1) > 0 && path == link) return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0 ? 1 : 0;
  }
  return -1;
}

// Reads from the current position, not from the start, so a caller that has just written must seek
// first. An error ends the loop just as the end of the file does, and what was read before it is
// returned.
std::string read_all(File& f) {
  std::string out;
  uint8_t buffer[64];
  for (;;) {
    const IoResult r = f.read(buffer, sizeof buffer);
    if (r.error != 0 || r.bytes == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer), r.bytes);
  }
}

// A tree with one of everything a name can be.
struct Tree {
  fake::TempDir dir;
  Tree() {
    dir.write("plain", "plain text");
    symlink((dir / "plain").c_str(), (dir / "link").c_str());
    // The target is never created. An open that followed this link and created its file would
    // leave "nowhere" behind, which the open test looks for at its end.
    symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str());
    mkfifo((dir / "fifo").c_str(), 0600);
    mkdir((dir / "sub").c_str(), 0700);
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir / "socket";
    // The path must fit in sun_path together with a terminating zero: the strict comparison leaves
    // room for it and the zeroed `addr` provides it.
    if (path.size() < sizeof addr.sun_path) {
      path.copy(addr.sun_path, path.size());
      bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    }
    // Closing the descriptor does not remove the name that bind made, so "socket" stays in the
    // directory for the open cases.
    close(s);
  }
};

constexpr int kOk = 0;

struct OpenCase {
  // Taken inside the tree, unless it begins with "/" as "/dev/null" does.
  const char* name;
  FileAccess access;
  int error;  // kOk: opened
};

// Every way to open, on every kind of name: only regular files open, writing never goes
// through a link, a FIFO never hangs the open.
TEST(PosixFileSystem, OpensOnlyRegularFilesAndWritesThroughNoLink) {
  Tree t;
  PosixFileSystem fs;
  // The cases share one tree and run in order, so none may change what a later one expects.
  // "plain" has no create_truncate case because that would empty the text compared at the end, and
  // "missing" is opened only in ways that do not create it. A dangling link opened for writing
  // gives ELOOP, not ENOENT: the link itself is refused, whatever its target.
  const OpenCase cases[] = {
      {"plain", FileAccess::read, kOk},
      {"plain", FileAccess::read_write, kOk},
      {"plain", FileAccess::create_exclusive, EEXIST},
      {"plain", FileAccess::open_or_create, kOk},
      {"link", FileAccess::read, kOk},
      {"link", FileAccess::read_write, ELOOP},
      {"link", FileAccess::create_exclusive, EEXIST},
      {"link", FileAccess::create_truncate, ELOOP},
      {"dangling", FileAccess::read, ENOENT},
      {"dangling", FileAccess::read_write, ELOOP},
      {"dangling", FileAccess::create_exclusive, EEXIST},
      {"dangling", FileAccess::create_truncate, ELOOP},
      {"missing", FileAccess::read, ENOENT},
      {"missing", FileAccess::read_write, ENOENT},
      {"fifo", FileAccess::read, kNotRegularFile},
      {"fifo", FileAccess::read_write, kNotRegularFile},
      {"fifo", FileAccess::create_exclusive, EEXIST},
      {"fifo", FileAccess::create_truncate, kNotRegularFile},
      {"fifo", FileAccess::open_or_create, kNotRegularFile},
      {"sub", FileAccess::read, kNotRegularFile},
      {"sub", FileAccess::read_write, kNotRegularFile},
      {"sub", FileAccess::create_truncate, kNotRegularFile},
      {"sub", FileAccess::open_or_create, kNotRegularFile},
      {"socket", FileAccess::read, kNotRegularFile},
      {"socket", FileAccess::read_write, kNotRegularFile},
      {"/dev/null", FileAccess::read, kNotRegularFile},
      {"/dev/null", FileAccess::open_or_create, kNotRegularFile},
  };
  for (const OpenCase& c : cases) {
    const std::string path = c.name[0] == '/' ? c.name : t.dir / c.name;
    const Opened o = fs.open(path, c.access);
    SCOPED_TRACE(std::string(c.name) + " access " + std::to_string(static_cast<int>(c.access)));
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.file != nullptr, c.error == kOk);
    // The O_NONBLOCK that keeps a FIFO from hanging the open is cleared again.
    if (o.file != nullptr && path == t.dir / "plain") {
      // Only "plain" is looked up, since an open through "link" also shows up under the resolved
      // name. The file must still be open here; a lookup that finds no descriptor gives -1 and
      // fails the check too.
      EXPECT_EQ(nonblocking_descriptor_on(path), 0);
    }
  }
  // Nothing was written through the link, nothing created beside the dangling one.
  EXPECT_EQ(t.dir.read("plain"), "plain text");
  struct stat st {};
  EXPECT_NE(stat((t.dir / "nowhere").c_str(), &st), 0);
}

TEST(PosixFileSystem, ReadsWritesSeeksAndStampsAFile) {
  fake::TempDir dir;
  PosixFileSystem fs;
  const std::string path = dir / "f";
  Opened o = fs.open(path, FileAccess::create_exclusive);
  ASSERT_NE(o.file, nullptr);
  File& f = *o.file;
  const uint8_t text[] = {'a', 'b', 'c', 'd', 'e'};
  EXPECT_EQ(f.write(text, 5).bytes, 5u);
  EXPECT_EQ(f.seek(1), 0);
  EXPECT_EQ(read_all(f), "bcde");
  // Cuts the five bytes "abcde" to "ab", which the size of 2 and the last read of the file
  // confirm.
  EXPECT_EQ(f.set_length(2), 0);
  EXPECT_EQ(f.sync(), 0);
  // Stamped after the write and the cut, because either of those would set the modification time
  // to the present again.
  EXPECT_EQ(f.set_modified_time(1700000000), 0);
  FileInfo i;
  ASSERT_EQ(f.info(&i), 0);
  EXPECT_EQ(i.type, FileType::regular);
  EXPECT_EQ(i.size, 2);
  EXPECT_EQ(i.modified_seconds, 1700000000);
  EXPECT_EQ(f.close(), 0);
  EXPECT_EQ(f.close(), EBADF);
  EXPECT_EQ(dir.read("f"), "ab");

  // create_truncate empties an existing file.
  Opened again = fs.open(path, FileAccess::create_truncate);
  ASSERT_NE(again.file, nullptr);
  EXPECT_EQ(again.file->close(), 0);
  EXPECT_EQ(dir.read("f"), "");
  EXPECT_EQ(fs.unlink(path), 0);
  EXPECT_EQ(fs.unlink(path), ENOENT);
}

TEST(PosixFileSystem, TellsWhatANameIsAndMatchesPatterns) {
  Tree t;
  PosixFileSystem fs;
  EXPECT_TRUE(fs.is_regular(t.dir / "link"));
  EXPECT_FALSE(fs.is_regular(t.dir / "fifo"));
  EXPECT_TRUE(fs.is_directory(t.dir / "sub"));
  // `exists` asks about the name itself, so a link without a target counts; `is_regular` above
  // follows the link to its target.
  EXPECT_TRUE(fs.exists(t.dir / "dangling"));
  EXPECT_FALSE(fs.exists(t.dir / "missing"));
  FileInfo i;
  EXPECT_EQ(fs.link_info(t.dir / "link", &i), 0);
  EXPECT_EQ(i.type, FileType::other);
  FileInfo a, b;
  // `info` follows the link where `link_info` does not: both names lead to the same inode.
  ASSERT_EQ(fs.info(t.dir / "link", &a), 0);
  ASSERT_EQ(fs.info(t.dir / "plain", &b), 0);
  EXPECT_EQ(a.inode, b.inode);

  // The name contains an "i" but must not be found: a leading dot is not matched by "*". "sub" and
  // "socket" drop out for want of an "i", while "dangling" is listed though its target is missing.
  t.dir.write(".hidden", "");
  std::vector<std::string> found = fs.match(t.dir.path() + "/*i*");
  // Sorted so that the comparison does not depend on the order in which `match` returns names.
  std::sort(found.begin(), found.end());
  const std::vector<std::string> expected = {t.dir / "dangling", t.dir / "fifo", t.dir / "link", t.dir / "plain"};
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(fs.match(t.dir.path() + "/none*").empty());
}

// ---------------------------------------------------------------------------------------
// The simulator's twin

std::unique_ptr<File> create(FileSystem& fs, const fake::TempDir& dir, const std::string& name) {
  Opened o = fs.open(dir / name, FileAccess::create_exclusive);
  EXPECT_NE(o.file, nullptr);
  return std::move(o.file);
}

TEST(SimFileSystem, AFullDiskStoresWhatFitsThenRefusesEveryWrite) {
  fake::TempDir dir;
  PosixFileSystem real;
  sim::DiskFaults faults;
  // The limit counts the bytes of all files together. The first write takes 8 of the 10, the
  // second stores the 2 left and reports no error, and only the third is refused.
  faults.full_at_bytes = 10;
  sim::SimFileSystem fs(real, faults, 1);
  auto f = create(fs, dir, "a");
  const uint8_t data[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
  EXPECT_EQ(f->write(data, 8).bytes, 8u);
  const IoResult partial = f->write(data, 8);
  EXPECT_EQ(partial.bytes, 2u);
  EXPECT_EQ(partial.error, 0);
  EXPECT_EQ(f->write(data, 8).error, ENOSPC);
  // The disk is full for every file, and stays full.
  auto g = create(fs, dir, "b");
  EXPECT_EQ(g->write(data, 1).error, ENOSPC);
  EXPECT_EQ(f->close(), 0);
  EXPECT_EQ(dir.read("a"), "1234567812");
  // Several writes meet the limit, in two files, but the full disk is recorded once, under the
  // file that filled it.
  ASSERT_EQ(fs.faults().size(), 1u);
  EXPECT_EQ(fs.faults()[0].kind, sim::DiskFaultKind::disk_full);
  EXPECT_EQ(fs.faults()[0].path, dir / "a");
  EXPECT_EQ(fs.faults()[0].written, 10u);
}

TEST(SimFileSystem, ShortWritesLoseNothingForACallerThatGoesOn) {
  fake::TempDir dir;
  PosixFileSystem real;
  sim::DiskFaults faults;
  // One in one: every write is struck, so the loop below has to go on from where each one stopped.
  faults.short_write = sim::one_in(1);
  sim::SimFileSystem fs(real, faults, 7);
  auto f = create(fs, dir, "a");
  const std::string text = "a longer line of text, stored in pieces";
  size_t done = 0;
  int calls = 0;
  while (done < text.size()) {
    const IoResult r = f->write(reinterpret_cast<const uint8_t*>(text.data()) + done, text.size() - done);
    ASSERT_EQ(r.error, 0);
    // A write that stored nothing and reported no error would keep the loop running for ever.
    ASSERT_GT(r.bytes, 0u);
    done += r.bytes;
    ++calls;
  }
  EXPECT_GT(calls, 1);
  f->close();
  EXPECT_EQ(dir.read("a"), text);
  // Counts the bytes stored, not those asked for; the repeated remainders would add up to more
  // than the text.
  EXPECT_EQ(fs.bytes_written(), text.size());
}

TEST(SimFileSystem, FailsReadsAndSyncsAndSparesWhatItIsTold) {
  fake::TempDir dir;
  dir.write("data", "contents");
  dir.write("log", "contents");
  PosixFileSystem real;
  sim::DiskFaults faults;
  faults.read_error = sim::one_in(1);
  faults.sync_failure = sim::one_in(1);
  // Full from the first byte, so the write to "log" further down can succeed only because that
  // file is spared.
  faults.full_at_bytes = 0;
  faults.spared = {dir / "log"};
  sim::SimFileSystem fs(real, faults, 3);

  Opened data = fs.open(dir / "data", FileAccess::read_write);
  ASSERT_NE(data.file, nullptr);
  uint8_t buffer[16];
  EXPECT_EQ(data.file->read(buffer, sizeof buffer).error, EIO);
  EXPECT_EQ(data.file->sync(), EIO);

  Opened log = fs.open(dir / "log", FileAccess::read_write);
  ASSERT_NE(log.file, nullptr);
  EXPECT_EQ(read_all(*log.file), "contents");
  EXPECT_EQ(log.file->write(buffer, 4).error, 0);
  EXPECT_EQ(log.file->sync(), 0);

  // One fault for each failed call on "data", in the order of the calls, and none for "log".
  ASSERT_EQ(fs.faults().size(), 2u);
  EXPECT_EQ(fs.faults()[0].kind, sim::DiskFaultKind::read_error);
  EXPECT_EQ(fs.faults()[1].kind, sim::DiskFaultKind::sync_failure);
}

// Every open (how, and whether it worked) and every close is recorded at the time the clock
// gives, faults or none.
TEST(SimFileSystem, RecordsEveryOpenAndClose) {
  fake::TempDir dir;
  dir.write("old", "x");
  PosixFileSystem real;
  uint32_t now = 5;
  // The clock captures `now` by reference, so assigning to it moves the time the twin records: the
  // open falls at 5 and the close at 9.
  sim::SimFileSystem fs(real, sim::DiskFaults{}, 1, [&now] { return now; });
  auto f = create(fs, dir, "new");
  now = 9;
  EXPECT_EQ(f->close(), 0);
  EXPECT_EQ(fs.open(dir / "old", FileAccess::create_exclusive).error, EEXIST);
  // The refused open counts as well: it is the third event and carries its error.
  ASSERT_EQ(fs.events().size(), 3u);
  const sim::FileEvent& opened = fs.events()[0];
  EXPECT_EQ(opened.ms, 5u);
  EXPECT_EQ(opened.path, dir / "new");
  EXPECT_EQ(opened.access, FileAccess::create_exclusive);
  EXPECT_FALSE(opened.close);
  EXPECT_EQ(fs.events()[1].ms, 9u);
  EXPECT_TRUE(fs.events()[1].close);
  EXPECT_EQ(fs.events()[2].error, EEXIST);
}

// The same seed strikes the same calls; with no faults set the twin draws nothing and is the
// file system underneath.
TEST(SimFileSystem, DrawsItsFaultsFromTheSeed) {
  // Each run has its own directory and twin, so only the seed is shared between two runs. The
  // result has one character per read, "x" where it was struck.
  auto pattern = [](uint64_t seed) {
    fake::TempDir dir;
    // More bytes than the 40 single-byte reads can use up, so no read meets the end of the file.
    dir.write("data", std::string(64, 'x'));
    PosixFileSystem real;
    sim::DiskFaults faults;
    faults.read_error = sim::one_in(3);
    sim::SimFileSystem fs(real, faults, seed);
    Opened o = fs.open(dir / "data", FileAccess::read);
    std::string hits;
    uint8_t b;
    for (int i = 0; i < 40; ++i) hits += o.file->read(&b, 1).error == EIO ? 'x' : '.';
    return hits;
  };
  EXPECT_EQ(pattern(5), pattern(5));
  EXPECT_NE(pattern(5), pattern(6));
  // Without a strike in it, the equality of the two runs above would say nothing about the seed.
  EXPECT_NE(pattern(5).find('x'), std::string::npos);

  fake::TempDir dir;
  PosixFileSystem real;
  sim::SimFileSystem fs(real, sim::DiskFaults{}, 1);
  auto f = create(fs, dir, "a");
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(f->write(data, 4).bytes, 4u);
  EXPECT_TRUE(fs.faults().empty());
}

}  // namespace
}  // namespace tandro
