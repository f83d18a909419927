// Tandro run by real terminal programs, as their users run it: picocom's send and receive
// commands, a minicom protocol entry (set up in a temporary HOME), and GNU screen's
// `exec !!`. Each program runs in a tmux session of its own on one end of the line emulator;
// a plain tandro runs on the other. Each test checks that the files went both ways intact,
// both exit codes, that the terminal's settings and the line's are what they were before the
// run (stty -a), and that nothing but the protocol reached the line: no message of ours or
// of the terminal program is among the bytes the terminal side sent. A test is skipped, with
// the reason, when its program (or tmux) is not installed; scripts/bootstrap installs them.
//
// Everything waits for a condition (a text on the screen, a file written) with generous
// limits; nothing sleeps for a fixed time and nothing measures speed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace tandro::e2e {
namespace {

constexpr Millis kCommandLimit(20000);
constexpr Millis kScreenLimit(30000);
constexpr Millis kRunLimit(180000);

bool installed(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Random bytes, every fourth one FFh, with CR, LF, NUL, Control-X and XON/XOFF among them.
std::string awkward_bytes(size_t size, uint64_t seed) {
  std::string bytes = random_bytes(size, seed);
  const char specials[] = {'\xFF', '\r', '\n', '\0', '\x18', '\x11', '\x13', '\x1B'};
  for (char& c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 64) c = '\xFF';
    else if (b < 96) c = specials[b % sizeof specials];
  }
  return bytes;
}

// Runs a program to its end; its standard output and error, or nothing when it failed.
std::optional<std::string> run(const std::vector<std::string>& argv, const fs::path& dir,
                               const std::vector<std::string>& env) {
  ChildProcess child;
  ChildProcess::Launch launch;
  launch.argv = argv;
  launch.cwd = dir;
  launch.output = dir / "command.out";
  launch.env = env;
  std::string error;
  if (!child.start(launch, &error)) return std::nullopt;
  const ExitStatus status = child.wait(kCommandLimit);
  if (!status.exited || status.code != 0) return std::nullopt;
  return read_file(launch.output);
}

// A tmux server of our own, its socket in the test's directory, killed at the end.
class Tmux {
 public:
  explicit Tmux(const fs::path& dir) : dir_(dir), socket_(dir / "tmux.sock") {}
  ~Tmux() {
    if (started_) command({"kill-server"});
  }
  std::optional<std::string> command(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {"/usr/bin/tmux", "-S", socket_.string(), "-f", "/dev/null"};
    argv.insert(argv.end(), words.begin(), words.end());
    return run(argv, dir_, {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + dir_.string(), "TERM=xterm-256color"});
  }
  bool start(const std::string& shell_command) {
    started_ = true;
    return command({"new-session", "-d", "-s", "t", "-x", "100", "-y", "30", shell_command}).has_value();
  }
  std::string screen() { return command({"capture-pane", "-p", "-t", "t"}).value_or(""); }
  bool wait_for(const std::string& text, Millis limit = kScreenLimit) {
    return wait_until([&] { return screen().find(text) != std::string::npos; }, limit, Millis(100));
  }
  void keys(const std::vector<std::string>& keys) {
    std::vector<std::string> words = {"send-keys", "-t", "t"};
    words.insert(words.end(), keys.begin(), keys.end());
    command(words);
  }
  void type(const std::string& text) { command({"send-keys", "-t", "t", "-l", text}); }
  std::string pane_tty() {
    std::string tty = command({"display-message", "-p", "-t", "t", "#{pane_tty}"}).value_or("");
    while (!tty.empty() && (tty.back() == '\n' || tty.back() == '\r')) tty.pop_back();
    return tty;
  }

 private:
  fs::path dir_;
  fs::path socket_;
  bool started_ = false;
};

// The line, a plain tandro on one end, a terminal program in tmux on the other.
class TerminalRig : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!installed("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
    LineSettings settings;
    settings.bps = 230400;
    settings.record = true;
    std::string error;
    ASSERT_TRUE(line.start(settings, dir.path(), &error)) << error;
    term.add_file("up.bin", awkward_bytes(96 << 10, 41));
    plain.add_file("down.bin", awkward_bytes(64 << 10, 42));
    fs::create_directories(term.inbox());
    fs::create_directories(home);
  }

  // The command the terminal program runs: tandro on standard input and output, its plain
  // lines on standard error; `files` to send (more may follow from the program). Its exit
  // code lands in a file.
  std::string wrapper(const std::vector<std::string>& files) {
    std::string script = "#!/bin/sh\n" + quoted(tandro_binary()) + " -Pstdio -NF " + quoted("-U" + term.inbox().string()) +
                         " " + quoted("-LF" + term.log_path().string());
    for (const std::string& f : files) script += " " + quoted(f);
    script += " \"$@\"\necho $? > " + quoted(exit_file().string()) + "\n";
    const fs::path path = dir.path() / "term.sh";
    write_file(path, script);
    EXPECT_EQ(chmod(path.c_str(), 0755), 0);
    return path.string();
  }
  fs::path exit_file() const { return dir.path() / "term.exit"; }
  std::string term_file() const { return (term.outbox() / "up.bin").string(); }

  std::string stty(const std::string& device) {
    return run({"/bin/stty", "-a", "-F", device}, dir.path(), {"PATH=/usr/bin:/bin"}).value_or("stty failed on " + device);
  }
  void remember_settings() {
    pane_before = stty(tmux.pane_tty());
    line_before = stty(line.pty_a());
  }
  void start_plain(TandroEnd& end) {
    std::string error;
    ASSERT_TRUE(end.start({"-P" + line.pty_b(), "-NF"}, &error)) << error;
  }

  // The terminal side's run has ended: its exit code, once the file holds one.
  std::string term_exit_code() {
    wait_until([&] { return read_file(exit_file()).find('\n') != std::string::npos; }, kRunLimit, Millis(100));
    std::string code = read_file(exit_file());
    return code.empty() ? "none" : code.substr(0, code.find('\n'));
  }

  // Both ends finished, the files went both ways whole, the settings are back, and only the
  // protocol went onto the line.
  void check_run(const std::string& screen_text) {
    const std::string code = term_exit_code();
    const EndResult r = plain.finish(kRunLimit);
    EXPECT_EQ(code, "0") << "--- terminal ---\n" << tmux.screen();
    EXPECT_TRUE(r.status.exited && r.status.code == 0) << r.status.describe() << "\n" << r.output;
    const std::string up = read_file(term_file());
    const auto got = r.received.find("up.bin");
    EXPECT_TRUE(got != r.received.end() && got->second == up) << "up.bin did not arrive whole";
    EXPECT_TRUE(read_file(term.inbox() / "down.bin") == plain.outbox_files()["down.bin"])
        << "down.bin did not arrive whole: " << read_file(term.inbox() / "down.bin").size() << " bytes";
    ASSERT_TRUE(tmux.wait_for(screen_text)) << tmux.screen();
    EXPECT_EQ(stty(tmux.pane_tty()), pane_before) << "the terminal's settings changed";
    EXPECT_EQ(stty(line.pty_a()), line_before) << "the line's settings changed";
    const std::string sent = line.sent_by_a();
    for (const char* text : {"FOSSIL", "Command line", "Waiting for remote", "Block ", "Exit code", "finished!",
                             "transmitted", "***", "exit status", "READY"}) {
      EXPECT_EQ(sent.find(text), std::string::npos) << "\"" << text << "\" went onto the line";
    }
  }

  TempDir dir;
  fs::path home = dir.path() / "home";
  Nullmodem line;
  TandroEnd plain{dir.path(), "plain"};
  TandroEnd term{dir.path(), "term"};
  Tmux tmux{dir.path()};
  std::string pane_before, line_before;
};

TEST_F(TerminalRig, PicocomSendAndReceiveCommands) {
  if (!installed("/usr/bin/picocom")) GTEST_SKIP() << "picocom is not installed";
  const std::string command = wrapper({});
  ASSERT_TRUE(tmux.start("/usr/bin/picocom -b 115200 --send-cmd " + quoted(command) + " --receive-cmd " +
                         quoted(command) + " " + line.pty_a()));
  ASSERT_TRUE(tmux.wait_for("Terminal ready")) << tmux.screen();
  remember_settings();

  // Send: picocom asks for the file and runs the command with it; both ways at once.
  tmux.keys({"C-a", "C-s"});
  ASSERT_TRUE(tmux.wait_for("*** file:")) << tmux.screen();
  tmux.type(term_file());
  tmux.keys({"Enter"});
  start_plain(plain);
  check_run("*** exit status: 0");

  // Receive: a second plain run sends one more file; the command is given no file.
  fs::remove(exit_file());
  TandroEnd second(dir.path(), "plain2");
  second.add_file("again.bin", awkward_bytes(48 << 10, 43));
  tmux.keys({"C-a", "C-r"});
  ASSERT_TRUE(wait_until([&] {
    const std::string text = tmux.screen();
    const size_t prompt = text.rfind("*** file:");
    return prompt != std::string::npos && prompt > text.rfind("*** exit status");
  }, kScreenLimit, Millis(100))) << tmux.screen();
  tmux.keys({"Enter"});
  start_plain(second);
  const std::string code = term_exit_code();
  const EndResult r = second.finish(kRunLimit);
  EXPECT_EQ(code, "0") << tmux.screen();
  EXPECT_TRUE(r.status.exited && r.status.code == 0) << r.status.describe() << "\n" << r.output;
  EXPECT_TRUE(read_file(term.inbox() / "again.bin") == second.outbox_files()["again.bin"])
      << "again.bin did not arrive whole";
  EXPECT_EQ(stty(line.pty_a()), line_before) << "the line's settings changed";
}

TEST_F(TerminalRig, MinicomProtocolEntry) {
  if (!installed("/usr/bin/minicom")) GTEST_SKIP() << "minicom is not installed";
  // One upload entry, no file selection window: the entry names its own files. Not full
  // screen, standard input and output on the port: minicom shows our standard error.
  std::string config = "pu pname1           NUNYNtandro\npu pprog1           " + wrapper({term_file()}) + "\n";
  for (int i = 2; i <= 9; ++i) config += "pu pname" + std::to_string(i) + "\n";
  config += "pu fselw            No\npu rtscts           No\npu xonxoff          No\n";
  write_file(home / ".minirc.dfl", config);
  ASSERT_TRUE(tmux.start("env HOME=" + quoted(home.string()) + " /usr/bin/minicom -o -b 115200 -D " + line.pty_a()));
  ASSERT_TRUE(tmux.wait_for("CTRL-A Z for help")) << tmux.screen();
  remember_settings();

  tmux.keys({"C-a", "s"});
  ASSERT_TRUE(tmux.wait_for("[Upload]")) << tmux.screen();
  tmux.keys({"Enter"});
  start_plain(plain);
  check_run("READY: press any key");
  // Our plain lines are in minicom's transfer window, not written over it.
  EXPECT_TRUE(tmux.screen().find("Tandro finished! (t:1 r:1)  Exit code = 0") != std::string::npos) << tmux.screen();
  tmux.keys({"Enter"});
}

TEST_F(TerminalRig, GnuScreenExec) {
  if (!installed("/usr/bin/screen")) GTEST_SKIP() << "GNU screen is not installed";
  const fs::path screens = dir.path() / "screens";
  fs::create_directories(screens);
  fs::permissions(screens, fs::perms::owner_all, fs::perm_options::replace);
  const std::string command = wrapper({term_file()});
  ASSERT_TRUE(tmux.start("env SCREENDIR=" + quoted(screens.string()) + " SYSSCREENRC=/dev/null HOME=" +
                         quoted(home.string()) + " /usr/bin/screen -fn -c /dev/null " + line.pty_a() + " 115200"));
  // Screen is up once its command line answers.
  ASSERT_TRUE(wait_until([&] {
    tmux.keys({"C-a", ":"});
    const bool prompt = wait_until([&] { return tmux.screen().find("\n:") != std::string::npos; }, Millis(2000), Millis(100));
    if (!prompt) tmux.keys({"Escape"});
    return prompt;
  }, kScreenLimit, Millis(100))) << tmux.screen();
  tmux.keys({"Escape"});
  remember_settings();

  tmux.keys({"C-a", ":"});
  ASSERT_TRUE(wait_until([&] { return tmux.screen().find("\n:") != std::string::npos; }, kScreenLimit, Millis(100)));
  tmux.type("exec !! " + command);
  tmux.keys({"Enter"});
  start_plain(plain);
  check_run("Tandro finished! (t:1 r:1)");
}

}  // namespace
}  // namespace tandro::e2e
