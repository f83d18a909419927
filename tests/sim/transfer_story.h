// The vocabulary of the transfer scenarios: two ends that each send some files to the other
// over a simulated line, and the checks that every file came across whole.
//
//   Transfer t;
//   t.a.send("a1.bin", random_bytes(5000, 1));
//   t.b.send("b1.bin", random_bytes(300, 2));
//   t.both("-NM");
//   t.line().a_to_b.bit_error = one_in(200000);
//   TransferResult r = t.run();
//   r.expect_all_delivered();
//
// Each end gets a directory of its own: its files to send are written there and it
// receives into it, logging to DSZ.LOG. The files' modification times are set to a fixed
// local time, so a test can see that the receiver stamped them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sim/runner.h"
#include "support/random_bytes.h"

namespace tandro::sim {

// 2024-02-29 12:34:56 local time, as file systems keep it.
inline time_t stamp_time() {
  struct tm t {};
  t.tm_year = 124;
  t.tm_mon = 1;
  t.tm_mday = 29;
  t.tm_hour = 12;
  t.tm_min = 34;
  t.tm_sec = 56;
  t.tm_isdst = -1;
  return mktime(&t);
}

struct TransferEnd {
  std::vector<std::string> options;
  std::map<std::string, std::string> files;  // name -> contents
  std::vector<std::string> order;            // the order they are named on the command line
  bool full_screen = false;                  // else plain lines (-NF)

  void send(const std::string& name, const std::string& contents) {
    files[name] = contents;
    order.push_back(name);
  }
};

inline size_t lines_starting(const std::string& text, char letter) {
  size_t n = 0;
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (text[at] == letter) ++n;
    if (text.find('\n', at) == std::string::npos) break;
  }
  return n;
}

struct TransferResult {
  Result run;
  const std::map<std::string, std::string>* a_files;
  const std::map<std::string, std::string>* b_files;

  std::string log(End e) const {
    std::ifstream in(run.end(e).dir + "/DSZ.LOG", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Every file arrived byte for byte, with the sender's time, and was logged on both ends;
  // both ends ended with exit code 0.
  void expect_all_delivered() const {
    EXPECT_EQ(run.a.code, 0) << run.summary() << run.a.text();
    EXPECT_EQ(run.b.code, 0) << run.summary() << run.b.text();
    for (End sender : {End::a, End::b}) {
      const End receiver = other(sender);
      const auto& files = sender == End::a ? *a_files : *b_files;
      const std::string sent_log = log(sender), received_log = log(receiver);
      for (const auto& [name, contents] : files) {
        const auto got = run.end(receiver).file(name);
        ASSERT_TRUE(got.has_value()) << name << " missing at " << end_name(receiver) << "\n"
                                    << run.summary() << "\n--- A ---\n" << run.a.text() << "\n--- B ---\n" << run.b.text();
        EXPECT_TRUE(*got == contents) << name << " differs at " << end_name(receiver) << " (" << got->size() << " of "
                                      << contents.size() << " bytes)\n"
                                      << run.summary();
        struct stat st {};
        ASSERT_EQ(stat((run.end(receiver).dir + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, stamp_time()) << name;
        const std::string size = std::to_string(contents.size());
        EXPECT_NE(sent_log.find("h " + std::string(size.size() < 6 ? 6 - size.size() : 0, ' ') + size), std::string::npos)
            << sent_log;
        EXPECT_NE(received_log.find("/" + name + " 0"), std::string::npos) << received_log;
      }
      EXPECT_EQ(lines_starting(received_log, 'H'), files.size()) << received_log;
      EXPECT_EQ(lines_starting(sent_log, 'h'), files.size()) << sent_log;
    }
  }
};

struct Transfer {
  TransferEnd a, b;
  Scenario scenario;

  Transfer() {
    scenario.line.bps = 38400;
    scenario.limit_ms = 30 * 60 * 1000;
  }
  LineConfig& line() { return scenario.line; }
  // Options for both ends.
  void both(const std::string& option) {
    a.options.push_back(option);
    b.options.push_back(option);
  }

  TransferResult run() {
    setup(scenario.a, a, "a");
    setup(scenario.b, b, "b");
    return TransferResult{sim::run(scenario), &a.files, &b.files};
  }
  ~Transfer() {
    for (const auto& d : dirs_) std::filesystem::remove_all(d);
  }

 private:
  void setup(EndSetup& end, const TransferEnd& t, const char* tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string("tandro-transfer-") + tag + "-XXXXXX")).string();
    end.dir = mkdtemp(pattern.data());
    dirs_.push_back(end.dir);
    end.args = {"tandro", "-P1", "-LF" + end.dir + "/DSZ.LOG"};
    if (!t.full_screen) end.args.push_back("-NF");
    end.console.screen = t.full_screen;
    end.args.insert(end.args.end(), t.options.begin(), t.options.end());
    const time_t when = stamp_time();
    for (const std::string& name : t.order) {
      const std::string path = end.dir + "/out/" + name;
      std::filesystem::create_directories(end.dir + "/out");
      std::ofstream(path, std::ios::binary) << t.files.at(name);
      const struct timespec times[2] = {{when, 0}, {when, 0}};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
      end.args.push_back(path);
    }
  }

  std::vector<std::string> dirs_;
};

}  // namespace tandro::sim
