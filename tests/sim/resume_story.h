// The vocabulary of the resume scenarios: the same two directories over several runs, so
// that what one run leaves behind (a partial copy kept with -K) is what the next one
// resumes.
//
//   ResumeStory s;
//   s.send("data.bin", random_bytes(60000, 1));      // A sends it in every run
//   Scenario first = s.scenario({}, {"-K"});
//   first.line.a_to_b.carrier_drop_after_bytes = 25000;
//   Result cut = s.run(first);
//   Result resumed = s.run(s.scenario({}, {"-R", "-O", "-K"}));
//   EXPECT_EQ(s.received("data.bin"), s.sent("data.bin"));
//
// A sends from the "out" folder of its directory; B receives into its own directory. Each
// end logs to DSZ.LOG, which every run starts afresh. The files A sends, and those B is
// given to hold, carry a fixed modification time.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sim/runner.h"
#include "sim/virtual_clock.h"
#include "transfer_story.h"

namespace tandro::sim {

// A session that starts only at `start_ms` of virtual time, as an end whose operator starts
// the program later.
inline Program started_at(uint32_t start_ms) {
  return [start_ms](Platform& p, const std::vector<std::string>& words) {
    while (p.clock.ticks_now() < ticks_at_ms(start_ms)) p.clock.idle();
    return session_program()(p, words);
  };
}

// Everything an end wrote to its console, lines overwritten by a carriage return included.
inline const std::string& shown(const EndResult& e) { return e.console.transcript(); }

inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ResumeStory {
 public:
  ResumeStory() : a_dir_(make_dir("a")), b_dir_(make_dir("b")) {}
  ~ResumeStory() {
    std::filesystem::remove_all(a_dir_);
    std::filesystem::remove_all(b_dir_);
  }
  ResumeStory(const ResumeStory&) = delete;
  ResumeStory& operator=(const ResumeStory&) = delete;

  // A file that A sends in every run.
  void send(const std::string& name, const std::string& contents) {
    sent_[name] = contents;
    order_.push_back(name);
    write(a_dir_ + "/out/" + name, contents);
  }
  // A copy of a file that B holds before the next run.
  void hold(const std::string& name, const std::string& contents) { write(b_dir_ + "/" + name, contents); }

  const std::string& sent(const std::string& name) const { return sent_.at(name); }
  // B's copy, or nothing.
  std::optional<std::string> received(const std::string& name) const { return read(b_dir_ + "/" + name); }
  std::string log(End e) const { return read((e == End::a ? a_dir_ : b_dir_) + "/DSZ.LOG").value_or(""); }

  // A run with these options for each end (on top of the port, line mode and the log).
  Scenario scenario(const std::vector<std::string>& a_options, const std::vector<std::string>& b_options) const {
    Scenario s;
    s.line.bps = 38400;
    s.limit_ms = 30 * 60 * 1000;
    setup(s.a, a_dir_, a_options, true);
    setup(s.b, b_dir_, b_options, false);
    return s;
  }
  Result run(const Scenario& s) const { return run(s, session_program(), session_program()); }
  Result run(const Scenario& s, const Program& a, const Program& b) const {
    std::filesystem::remove(a_dir_ + "/DSZ.LOG");
    std::filesystem::remove(b_dir_ + "/DSZ.LOG");
    return sim::run(s, a, b);
  }

 private:
  static std::string make_dir(const char* tag) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string("tandro-resume-") + tag + "-XXXXXX")).string();
    return mkdtemp(pattern.data());
  }
  static void write(const std::string& path, const std::string& contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    const time_t when = stamp_time();
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  static std::optional<std::string> read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void setup(EndSetup& end, const std::string& dir, const std::vector<std::string>& options, bool sends) const {
    end.dir = dir;
    end.args = {"tandro", "-P1", "-NF", "-LF" + dir + "/DSZ.LOG"};
    end.args.insert(end.args.end(), options.begin(), options.end());
    if (sends) {
      for (const std::string& name : order_) end.args.push_back(dir + "/out/" + name);
    }
  }

  std::string a_dir_, b_dir_;
  std::map<std::string, std::string> sent_;
  std::vector<std::string> order_;
};

}  // namespace tandro::sim
