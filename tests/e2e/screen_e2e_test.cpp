// The full screen as the operators see it: two real tandro processes over the line emulator,
// each in a terminal of its own (a tmux session: A at 80 x 25, B at 80 x 43), sending files
// while their operators chat. The screens are read back as text: the frames, titles and
// Settings values against kept screens (tests/e2e/screens), the progress bars, the chat text
// on both sides, the Escape that closes the chat, and the Control-X that ends the run.
//
// Kept screens are plain UTF-8 text, one line per row; a '?' stands for any one character,
// so the parts that change from run to run (paths, counts, times, bars) are left out of the
// comparison.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"

namespace tandro::e2e {
namespace {

constexpr Millis kCommandLimit(10000);
constexpr Millis kScreenLimit(30000);
constexpr Millis kExitLimit(30000);
constexpr Millis kSecondEndDelay(300);
// Longer than two chat intervals (36 ticks, about 2 s, each).
constexpr Millis kChatSettle(5000);

const fs::path kScreens = fs::path(__FILE__).parent_path() / "screens";

std::string find_tmux() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/tmux";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Code points of a UTF-8 text (a broken sequence gives one U+FFFD per byte).
std::u32string code_points(const std::string& text) {
  std::u32string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : 4;
    bool good = extra < 4 && i + extra < text.size();
    char32_t cp = extra == 0 ? b : static_cast<char32_t>(b & (0x3F >> extra));
    for (size_t k = 1; good && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      good = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (!good) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += cp;
    i += extra + 1;
  }
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// A tmux server of our own (its socket in the test's directory), killed at the end.
class Tmux {
 public:
  Tmux(std::string binary, const fs::path& dir) : binary_(std::move(binary)), dir_(dir), socket_(dir / "tmux.sock") {}
  ~Tmux() {
    if (started_) command({"kill-server"});
  }

  // Runs one tmux command; returns its standard output, or nothing when it failed.
  std::optional<std::string> command(const std::vector<std::string>& words) {
    ChildProcess child;
    ChildProcess::Launch launch;
    launch.argv = {binary_, "-S", socket_.string(), "-f", "/dev/null"};
    launch.argv.insert(launch.argv.end(), words.begin(), words.end());
    launch.cwd = dir_;
    launch.output = dir_ / "tmux.out";
    launch.env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + dir_.string(), "TERM=xterm-256color"};
    std::string error;
    if (!child.start(launch, &error)) return std::nullopt;
    const ExitStatus status = child.wait(kCommandLimit);
    if (!status.exited || status.code != 0) return std::nullopt;
    return read_file(launch.output);
  }

  // A detached session of `columns` x `rows` running `shell_command`.
  bool new_session(const std::string& name, int columns, int rows, const std::string& shell_command) {
    started_ = true;
    return command({"new-session", "-d", "-s", name, "-x", std::to_string(columns), "-y", std::to_string(rows),
                    shell_command})
        .has_value();
  }
  std::vector<std::string> capture(const std::string& name) {
    return split_lines(command({"capture-pane", "-p", "-t", name}).value_or(""));
  }
  void type(const std::string& name, const std::string& text) { command({"send-keys", "-t", name, "-l", text}); }
  void keys(const std::string& name, const std::vector<std::string>& keys) {
    std::vector<std::string> words = {"send-keys", "-t", name};
    words.insert(words.end(), keys.begin(), keys.end());
    command(words);
  }

 private:
  std::string binary_;
  fs::path dir_;
  fs::path socket_;
  bool started_ = false;
};

std::string joined(const std::vector<std::string>& screen) {
  std::string out;
  for (const std::string& row : screen) out += row + "\n";
  return out;
}

bool shows(const std::vector<std::string>& screen, const std::string& text) {
  for (const std::string& row : screen) {
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

// Row `row` (1-based), columns `first`..`last` (1-based, inclusive), trailing blanks removed.
std::string cells(const std::vector<std::string>& screen, int row, int first, int last) {
  if (row < 1 || static_cast<size_t>(row) > screen.size()) return "";
  const std::u32string line = code_points(screen[static_cast<size_t>(row - 1)]);
  std::u32string part;
  for (int c = first; c <= last; ++c) {
    part += static_cast<size_t>(c - 1) < line.size() ? line[static_cast<size_t>(c - 1)] : U' ';
  }
  while (!part.empty() && part.back() == U' ') part.pop_back();
  std::string out;
  for (char32_t cp : part) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Compares a screen with a kept one, cell by cell; '?' in the kept screen matches anything.
// Returns the differences, one line per row, empty when they agree.
std::string compare_with_kept(const std::vector<std::string>& screen, const std::string& kept_name) {
  const std::string kept_text = read_file(kScreens / kept_name);
  if (kept_text.empty()) return "kept screen " + kept_name + " is missing; this run showed:\n" + joined(screen);
  const std::vector<std::string> kept = split_lines(kept_text);
  std::string diff;
  for (size_t r = 0; r < std::max(kept.size(), screen.size()); ++r) {
    const std::u32string want = code_points(r < kept.size() ? kept[r] : "");
    const std::u32string got = code_points(r < screen.size() ? screen[r] : "");
    for (size_t c = 0; c < std::max(want.size(), got.size()); ++c) {
      const char32_t w = c < want.size() ? want[c] : U' ';
      const char32_t g = c < got.size() ? got[c] : U' ';
      if (w != U'?' && w != g) {
        diff += "row " + std::to_string(r + 1) + " column " + std::to_string(c + 1) + ": want \"" +
                (r < kept.size() ? kept[r] : "") + "\"\n";
        break;
      }
    }
  }
  return diff.empty() ? "" : kept_name + " differs at " + diff + "--- screen ---\n" + joined(screen);
}

#define EXPECT_SCREEN(screen, kept_name)                                 \
  do {                                                                   \
    const std::string difference = compare_with_kept(screen, kept_name); \
    if (!difference.empty()) ADD_FAILURE() << difference;                \
  } while (false)

// A progress bar: a run of full blocks and light shades, then the time left, starting in the
// first text column of a file window (column 3).
bool shows_progress_bar(const std::vector<std::string>& screen, int first_row, int last_row) {
  for (int row = first_row; row <= last_row; ++row) {
    const std::string text = cells(screen, row, 3, 48);
    if ((text.rfind("\xE2\x96\x88", 0) == 0 || text.rfind("\xE2\x96\x91", 0) == 0) &&
        (text.find("seconds") != std::string::npos || text.find("minutes") != std::string::npos ||
         text.find(" min") != std::string::npos)) {
      return true;
    }
  }
  return false;
}

class FullScreen : public ::testing::Test {
 protected:
  FullScreen() : a_(dir_.path(), "a"), b_(dir_.path(), "b") {}
  ~FullScreen() override {
    if (line_.process().running()) line_.stop();
  }

  // The shell command of one pane: tandro on the line, then its exit code into a file, and
  // the pane kept open so its last picture can be read.
  std::string pane_command(const TandroEnd& end, const std::string& pty) {
    std::string command = "cd " + quoted(end.dir().string()) + " && " + quoted(tandro_binary()) + " " +
                          quoted("-P" + pty) + " " + quoted("-U" + end.inbox().string()) + " " +
                          quoted("-LF" + end.log_path().string());
    for (const auto& [file, contents] : end.outbox_files()) command += " " + quoted((end.outbox() / file).string());
    command += "; echo $? > " + quoted((end.dir() / "exit_code").string()) + "; exec sleep 600";
    return command;
  }

  std::optional<int> exit_code(const TandroEnd& end) {
    const std::string text = read_file(end.dir() / "exit_code");
    if (text.empty()) return std::nullopt;
    return std::atoi(text.c_str());
  }

  TempDir dir_;
  Nullmodem line_;
  TandroEnd a_;
  TandroEnd b_;
};

TEST_F(FullScreen, LayoutChatAndAbortAsTheOperatorsSeeThem) {
  const std::string tmux_binary = find_tmux();
  if (tmux_binary.empty()) GTEST_SKIP() << "tmux is not installed: the screen cannot be read back";

  // Files large enough to be still moving while the operators chat; the run ends by abort.
  a_.add_file("1-small.txt", std::string(3000, 'a'));
  a_.add_file("2-large.bin", random_bytes(2000000, 1));
  b_.add_file("other.bin", random_bytes(2000000, 2));

  std::string error;
  ASSERT_TRUE(line_.start(LineSettings{}, dir_.path(), &error)) << error;
  Tmux tmux(tmux_binary, dir_.path());
  ASSERT_TRUE(tmux.new_session("a", 80, 25, pane_command(a_, line_.pty_a())));
  std::this_thread::sleep_for(kSecondEndDelay);
  ASSERT_TRUE(tmux.new_session("b", 80, 43, pane_command(b_, line_.pty_b())));

  std::vector<std::string> screen_a, screen_b;
  auto capture = [&] {
    screen_a = tmux.capture("a");
    screen_b = tmux.capture("b");
  };
  // The handshake is done and both directions show progress.
  const bool running = wait_until(
      [&] {
        capture();
        return shows(screen_a, "Remote version") && shows(screen_b, "Remote version") &&
               shows_progress_bar(screen_a, 8, 20) && shows_progress_bar(screen_b, 8, 37);
      },
      kScreenLimit, Millis(200));
  ASSERT_TRUE(running) << "--- A ---\n" << joined(screen_a) << "--- B ---\n" << joined(screen_b);
  EXPECT_SCREEN(screen_a, "main_80x25.txt");
  EXPECT_SCREEN(screen_b, "main_80x43.txt");
  EXPECT_TRUE(shows(screen_a, "Total ")) << joined(screen_a);
  EXPECT_TRUE(shows(screen_b, "Total ")) << joined(screen_b);

  // Each operator types a line; each sees it in the other's InComing Chat window.
  tmux.type("a", "hello from a");
  tmux.keys("a", {"Enter"});
  tmux.type("b", "hi from b");
  tmux.keys("b", {"Enter"});
  const bool chatted = wait_until(
      [&] {
        capture();
        return cells(screen_b, 9, 53, 78) == "hello from a" && cells(screen_a, 9, 53, 78) == "hi from b";
      },
      kScreenLimit, Millis(200));
  EXPECT_TRUE(chatted) << "--- A ---\n" << joined(screen_a) << "--- B ---\n" << joined(screen_b);
  EXPECT_SCREEN(screen_a, "chat_80x25.txt");
  EXPECT_SCREEN(screen_b, "chat_80x43.txt");
  // A chat line leaves at most once per chat interval, so the Enter typed after a line may
  // follow it a packet later; an incoming line opens the windows again. Let both ends' last
  // packets arrive before the Escape, or a late line ending reopens A's windows.
  std::this_thread::sleep_for(kChatSettle);

  // Escape from A closes the chat on both screens; the Settings window comes back.
  tmux.keys("a", {"Escape"});
  const bool closed = wait_until(
      [&] {
        capture();
        return !shows(screen_a, "InComing Chat") && !shows(screen_b, "InComing Chat") &&
               shows(screen_a, "Remote version") && shows(screen_b, "Remote version");
      },
      kScreenLimit, Millis(200));
  EXPECT_TRUE(closed) << "--- A ---\n" << joined(screen_a) << "--- B ---\n" << joined(screen_b);
  EXPECT_FALSE(shows(screen_a, "to abort!")) << "the Settings window is drawn again without the hint";

  // Four Control-X at A end the run: A by its own abort, B by the remote's.
  tmux.keys("a", {"C-x", "C-x", "C-x", "C-x"});
  ASSERT_TRUE(wait_until([&] { return exit_code(a_) && exit_code(b_); }, kExitLimit, Millis(200)))
      << "--- A ---\n" << joined(tmux.capture("a")) << "--- B ---\n" << joined(tmux.capture("b"));
  EXPECT_EQ(exit_code(a_), 1);
  EXPECT_EQ(exit_code(b_), 2);
  capture();
  EXPECT_TRUE(shows(screen_a, "Control-X abort!")) << joined(screen_a);
  EXPECT_TRUE(shows(screen_a, "Tandro finished!")) << joined(screen_a);
  EXPECT_TRUE(shows(screen_b, "Tandro finished!")) << joined(screen_b);
  // The small file crossed whole before the abort.
  EXPECT_EQ(read_file(b_.inbox() / "1-small.txt"), std::string(3000, 'a'));
}

}  // namespace
}  // namespace tandro::e2e
