/*
 * Checks how settings come about: number parsing, defaults, single options, whole command lines,
 * configuration files and the download directory check. Most tests use a fixture whose session
 * runs on a fake platform, with a temporary directory as its working directory; its read() passes
 * words to read_settings and turns a ProgramEnd into a return value. Values arrive in layers,
 * defaults first, then the default configuration file, then the command line in order, and later
 * ones win. The session lasts for a whole test, so loops that need a fresh start call
 * load_defaults and clear the recorded text themselves.
 */
#include "driver/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "run/program_end.h"
#include "unit/fake_platform.h"
#include "unit/temp_dir.h"

namespace tandro {
namespace {

using fake::FakeSession;
using fake::TempDir;
namespace fs = std::filesystem;

// The search resumes one character after each match, so matches that overlap are counted as well.
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ParseNumber, ReadsDecimalAndHex) {
  struct Case {
    const char* text;
    int16_t value;
  };
  // Digits are taken as decimal until a "$", an "x" or a hex letter switches to base 16; what was
  // read so far is kept. "12A" is therefore 12 * 16 + 10 = 202, and "1x1" is 1 * 16 + 1 = 17.
  // Blanks and a minus sign are skipped, so "1 0" is 10 and "-5" is 5. The result wraps at 16
  // bits: 70000 - 65536 = 4464.
  const Case cases[] = {
      {"760", 760},     {"$2F8", 760},   {"0x2F8", 760},  {"0X2f8", 760}, {"2F8", 0x2F8},
      {"12A", 202},     {" 2048", 2048}, {"-5", 5},       {"", 0},        {"zz", 0},
      {"$", 0},         {"4096", 4096},  {"70000", 4464}, {"$FFFF", -1},  {"1 0", 10},
      {"$7fff", 32767}, {"a", 10},       {"1x1", 17},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_number(c.text), c.value) << '"' << c.text << '"';
}

TEST(ParseDecimal, ReadsSignedDecimal) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // Unlike parse_number, this keeps the sign, stops at the first character that is not a digit ("1
  // 2" is 1), knows no hex, and clamps to the 32-bit limits instead of wrapping.
  const Case cases[] = {
      {"57600", 57600},
      {" \t115200", 115200},
      {"-300", -300},
      {"+12", 12},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {" 1 2", 1},
      {"$100", 0},
      {"99999999999", INT32_MAX},
      {"-99999999999", INT32_MIN},
      {"2147483647", INT32_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << '"' << c.text << '"';
}

class SettingsTest : public ::testing::Test {
 protected:
  // The working directory must be set before the defaults are loaded, because the default download
  // directory is taken from it.
  SettingsTest() {
    f_.platform.environment.cwd = dir_.path();
    f_.platform.keyboard.attached = false;  // the usage screens never wait
    f_.session.settings.load_defaults();
  }

  // This refers to the session's live options, so a check made after another load or parse sees
  // the new values.
  Options& o() { return f_.session.options; }
  const std::string& console() { return f_.platform.console.text; }
  const std::string& errors() { return f_.platform.environment.errors; }
  // Runs read_settings on the words (the program's path comes first); the exit code when
  // the program ended there, -1 when it returned.
  int read(std::vector<std::string> words) {
    words.insert(words.begin(), f_.session.run_context.program_path);
    // The end of the program arrives here as an exception, which lets a test look at the exit code
    // and at the options as they stood at that moment.
    try {
      f_.session.settings.read_settings(words);
    } catch (const ProgramEnd& end) {
      return end.code;
    }
    return -1;
  }

  TempDir dir_;
  FakeSession f_;
};

TEST_F(SettingsTest, Defaults) {
  f_.platform.environment.variables["DSZLOG"] = "/var/log/dsz.log";
  // The fixture loaded the defaults before DSZLOG was set, so they are loaded again to pick it up.
  f_.session.settings.load_defaults();
  const Options& d = o();
  EXPECT_EQ(d.log_path, "/var/log/dsz.log");
  EXPECT_EQ(d.download_dir, dir_.path());
  EXPECT_EQ(d.block_size, 1024);
  EXPECT_EQ(d.ack_window, 8);
  EXPECT_EQ(d.port_number, 1);
  EXPECT_EQ(d.colour_main, 0x2F);
  EXPECT_EQ(d.crc_bytes, 3);
  // These ten flags are on by default, at 1 each, so a single sum covers them; the five below must
  // all be 0.
  EXPECT_EQ(d.code_substitution + d.direct_video + d.np_mode + d.file_buffering + d.full_screen +
                d.carrier_check + d.keep_file_time + d.cts_handshake + d.rts_handshake + d.xon_xoff,
            10);
  EXPECT_EQ(d.acks_disabled + d.resume + d.slow_handshake + d.debug_level + d.take_priority, 0);
  EXPECT_TRUE(d.port_device.empty());

  f_.platform.environment.variables.erase("DSZLOG");
  // Loading again must replace the earlier log path with an empty one, not keep what the variable
  // gave before.
  f_.session.settings.load_defaults();
  EXPECT_TRUE(o().log_path.empty());
}

// Every option of the table, with the value it sets; each case starts from the defaults.
TEST_F(SettingsTest, EveryOptionSetsItsField) {
  using Get = std::function<int64_t(const Options&)>;
  struct Case {
    const char* text;
    Get get;
    int64_t expected;
  };
  // Letters match in either case. Where one option touches two fields, the getter packs both into
  // one number: "-NV" expects 1, full_screen still on and direct_video off, while "-NF" expects 0,
  // both off. "-P2+telnet" gives 2 + 100 * 1 = 102, and "-W0" gives 1000, a window of 0 with acks
  // disabled. "-E-14400" keeps its sign, as signed decimal does.
  const Case cases[] = {
      {"-!", [](const Options& x) { return x.take_priority; }, 1},
      {"-A", [](const Options& x) { return x.acks_disabled; }, 1},
      {"-B57600", [](const Options& x) { return x.open_speed; }, 57600},
      {"-b 2400", [](const Options& x) { return x.open_speed; }, 2400},
      {"-C", [](const Options& x) { return x.carrier_check; }, 0},
      {"-CB$1F", [](const Options& x) { return x.colour_border; }, 0x1F},
      {"-cg14", [](const Options& x) { return x.colour_graph; }, 14},
      {"-CM4F", [](const Options& x) { return x.colour_main; }, 0x4F},
      {"-CT$70", [](const Options& x) { return x.colour_title; }, 0x70},
      {"-Cw0x17", [](const Options& x) { return x.colour_window; }, 0x17},
      {"-D", [](const Options& x) { return x.debug_level; }, 1},
      {"-E-14400", [](const Options& x) { return x.effective_speed; }, -14400},
      {"-fc", [](const Options& x) { return x.force_cts; }, 1},
      {"-HC", [](const Options& x) { return x.cts_handshake; }, 0},
      {"-HC ", [](const Options& x) { return x.cts_handshake; }, 0},
      {"-hr", [](const Options& x) { return x.rts_handshake; }, 0},
      {"-HS", [](const Options& x) { return x.slow_handshake; }, 1},
      {"-HX", [](const Options& x) { return x.xon_xoff; }, 0},
      {"-I2", [](const Options& x) { return x.idle_method; }, 2},
      {"-I7", [](const Options& x) { return x.idle_method; }, 7},
      {"-K", [](const Options& x) { return x.keep_partial; }, 1},
      {"-Kanything", [](const Options& x) { return x.keep_partial; }, 1},
      {"-N5", [](const Options& x) { return x.disable_16550; }, 1},
      {"-NB", [](const Options& x) { return x.file_buffering; }, 0},
      {"-NB ", [](const Options& x) { return x.file_buffering; }, 0},
      {"-NC", [](const Options& x) { return x.code_substitution; }, 0},
      {"-NF", [](const Options& x) { return x.full_screen + 2 * x.direct_video; }, 0},
      {"-NV", [](const Options& x) { return x.full_screen + 2 * x.direct_video; }, 1},
      {"-nm", [](const Options& x) { return x.minimal_blocks + 2 * x.full_blocks; }, 1},
      {"-NM-", [](const Options& x) { return x.minimal_blocks + 2 * x.full_blocks; }, 2},
      {"-NP", [](const Options& x) { return x.np_mode; }, 0},
      {"-NT", [](const Options& x) { return x.keep_file_time; }, 0},
      {"-NU", [](const Options& x) { return x.block_uploads; }, 1},
      {"-O", [](const Options& x) { return x.allow_overwrite; }, 1},
      {"-P2", [](const Options& x) { return x.port_number; }, 2},
      {"-P 3", [](const Options& x) { return x.port_number; }, 3},
      {"-P$4", [](const Options& x) { return x.port_number; }, 4},
      {"-P9", [](const Options& x) { return x.port_number; }, 9},
      {"-P2+telnet", [](const Options& x) { return x.port_number + 100 * x.port_telnet; }, 102},
      {"-P2+TELNET", [](const Options& x) { return x.port_number + 100 * x.port_telnet; }, 102},
      {"-PB$2F8", [](const Options& x) { return x.port_base; }, 760},
      {"-pb0x2F8", [](const Options& x) { return x.port_base; }, 760},
      {"-PB760", [](const Options& x) { return x.port_base; }, 760},
      {"-PB12A", [](const Options& x) { return x.port_base; }, 202},
      {"-PI5", [](const Options& x) { return x.port_irq; }, 5},
      {"-R", [](const Options& x) { return x.resume; }, 1},
      {"-S4096", [](const Options& x) { return x.block_size; }, 4096},
      {"-s4096", [](const Options& x) { return x.block_size; }, 4096},
      {"-S2", [](const Options& x) { return x.block_size; }, 2},
      {"-S 2048", [](const Options& x) { return x.block_size; }, 2048},
      {"-S$800", [](const Options& x) { return x.block_size; }, 2048},
      {"-T", [](const Options& x) { return x.fixed_windows; }, 1},
      {"-W16", [](const Options& x) { return x.ack_window + 1000 * x.acks_disabled; }, 16},
      {"-W0", [](const Options& x) { return x.ack_window + 1000 * x.acks_disabled; }, 1000},
      {"-W2000", [](const Options& x) { return x.ack_window; }, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Without a fresh load, one case would leak into the next; the acks that "-W0" disables would
    // spoil a later check of the same flag.
    f_.session.settings.load_defaults();
    f_.session.settings.parse_option(c.text);
    EXPECT_EQ(c.get(o()), c.expected);
  }
}

TEST_F(SettingsTest, TextValuesAreTakenWhole) {
  const std::string long_dir = "/srv/" + std::string(200, 'd');
  struct Case {
    std::string text;
    // The lambdas spell out their reference return type. Without it they would return a copy, and
    // the reference handed on by std::function would point to a string that is already gone.
    std::function<const std::string&(const Options&)> get;
    std::string expected;
  };
  // Everything after the option letters belongs to the value, including leading and trailing
  // blanks, so "-U /tmp" gives " /tmp". Numeric options skip such blanks instead.
  const Case cases[] = {
      {"-U" + long_dir, [](const Options& x) -> const std::string& { return x.download_dir; },
       long_dir},
      {"-U /tmp", [](const Options& x) -> const std::string& { return x.download_dir; }, " /tmp"},
      {"-LF/var/log/x.log", [](const Options& x) -> const std::string& { return x.log_path; },
       "/var/log/x.log"},
      {"-lf", [](const Options& x) -> const std::string& { return x.log_path; }, ""},
      {"-NOdupes.lst ", [](const Options& x) -> const std::string& { return x.dupelist_path; },
       "dupes.lst "},
      {"-P/dev/ttyUSB0", [](const Options& x) -> const std::string& { return x.port_device; },
       "/dev/ttyUSB0"},
      {"-Pstdio", [](const Options& x) -> const std::string& { return x.port_device; }, "stdio"},
      {"-Pfd:3", [](const Options& x) -> const std::string& { return x.port_device; }, "fd:3"},
      {"-Ptcp:localhost:2000", [](const Options& x) -> const std::string& { return x.port_device; },
       "tcp:localhost:2000"},
      {"-Plisten:5000", [](const Options& x) -> const std::string& { return x.port_device; },
       "listen:5000"},
  };
  // With the variable set, the default log path is not empty, so the bare "-lf" case shows that
  // the option really clears it.
  f_.platform.environment.variables["DSZLOG"] = "dsz.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    f_.session.settings.load_defaults();
    f_.session.settings.parse_option(c.text);
    EXPECT_EQ(c.get(o()), c.expected);
  }
}

TEST_F(SettingsTest, RepeatedAndOverridingOptions) {
  Settings& settings = f_.session.settings;
  settings.parse_option("-D");
  settings.parse_option("-D");
  // The option counts: each "-D" raises the level by one.
  EXPECT_EQ(o().debug_level, 2);
  settings.parse_option("-P/dev/ttyS3");
  // Number and device exclude each other, and the later "-P" wins: naming COM 2 clears the device
  // path given before.
  settings.parse_option("-P2");
  EXPECT_EQ(o().port_number, 2);
  EXPECT_TRUE(o().port_device.empty());
  settings.parse_option("-P3+telnet");
  settings.parse_option("-Pstdio+telnet");  // the device form keeps its modifier itself
  EXPECT_EQ(o().port_device, "stdio+telnet");
  // The flag set by "-P3+telnet" must not survive into the device form, which carries "+telnet"
  // inside its own text.
  EXPECT_EQ(o().port_telnet, 0);
  settings.parse_option("file.zip");  // not an option: ignored
  settings.parse_option("");
  EXPECT_EQ(o().block_size, 1024);
}

// Anything outside the table is one message on standard error with the offending text, and
// exit code 1; the options before it stay applied.
TEST_F(SettingsTest, BadOptionsEndWithAMessageOnStandardError) {
  // Block sizes from 2 to 4096 are accepted, so both neighbours of that range are here. "-S-1"
  // fails because the minus sign is skipped and the value reads as 1. A trailing blank is refused
  // after "-C", while the table above accepts it after "-HC".
  const char* cases[] = {"-G",  "-J",     "-M",     "-Q",   "-Vx",   "-X",  "-Y",  "-Z",
                         "-1",  "-#",     "-",      "-C ",  "-Cx",   "-F",  "-FX", "-H",
                         "-HZ", "-L",     "-LX",    "-N",   "-NZ",   "-N6", "-S1", "-S0",
                         "-S",  "-S4097", "-S5000", "-S-1", "-s4097"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    f_.platform.environment.errors.clear();
    f_.session.settings.load_defaults();
    // The bad word stands between two good ones: "-K" must take effect and "-R" must not, since
    // reading stops at the first bad option.
    const int code = read({"-K", text, "-R"});
    EXPECT_EQ(code, 1);
    // A reverse search limited to position 0 finds the text only at the very start, so this tests
    // the beginning of the output and leaves the rest open.
    EXPECT_EQ(errors().rfind(std::string("tandro: Bad option: ") + text + "\n", 0), 0u) << errors();
    EXPECT_EQ(f_.platform.environment.output.find("Usage:"), std::string::npos);
    EXPECT_EQ(o().keep_partial, 1);
    EXPECT_EQ(o().resume, 0);
    // The refused sizes are among the cases, so this also shows that a bad value is never stored.
    EXPECT_EQ(o().block_size, 1024);
  }
}

TEST_F(SettingsTest, EmptyCommandLineShowsTheUsageScreens) {
  // With nothing but the program's path the usage screens appear and the program ends with code 0,
  // even though the text calls it an error.
  EXPECT_EQ(read({}), 0);
  EXPECT_NE(f_.platform.environment.output.find("\nError: No command line given\n"), std::string::npos);
  EXPECT_NE(f_.platform.environment.output.find("Usage:"), std::string::npos);
}

// Help and version are answered wherever they stand and whatever a configuration file holds;
// COM numbers outside 1..255, also those the 16-bit reader would wrap into range, do not
// start; the device a command line names is the line before anything is said.
TEST_F(SettingsTest, HelpVersionPortNumbersAndTheLineToBe) {
  // The file holds a bad option, so reading it would end the program with code 1. The help and
  // version cases expect 0 and thus prove that they are answered first; the other cases put "-@"
  // in front to keep the file out.
  dir_.write("TANDRO.CFG", "-Q\n");
  struct Case {
    std::vector<std::string> words;
    int code;
    const char* output_starts;  // nullptr: nothing on standard output
    const char* error_starts;   // nullptr: nothing on standard error
  };
  // A request for help wins over the bad "-Q" behind it. "-P65537" would wrap to 1 in 16 bits, so
  // the range has to be checked on the full number. 255 is the last valid port, and there read()
  // returns normally with -1.
  const Case cases[] = {
      {{"--help"}, 0, "Usage: tandro", nullptr},
      {{"-K", "-?", "-Q"}, 0, "Usage: tandro", nullptr},
      {{"-h"}, 0, "Usage: tandro", nullptr},
      {{"file.zip", "--version"}, 0, "tandro 1.13 ", nullptr},
      {{"-V"}, 0, "tandro 1.13 ", nullptr},
      {{"-@", "--helpme"}, 1, nullptr, "tandro: Bad option: --helpme\n"},
      {{"-@", "-P0"}, 1, nullptr, "tandro: -P0: no such COM port (COM ports are 1 to 255;"},
      {{"-@", "-P"}, 1, nullptr, "tandro: -P: no such COM port"},
      {{"-@", "-P256"}, 1, nullptr, "tandro: -P256: no such COM port"},
      {{"-@", "-P65537"}, 1, nullptr, "tandro: -P65537: no such COM port"},
      {{"-@", "-P255"}, -1, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front() + (c.words.size() > 1 ? " " + c.words[1] : ""));
    f_.platform.environment.output.clear();
    f_.platform.environment.errors.clear();
    f_.platform.console.text.clear();
    EXPECT_EQ(read(c.words), c.code);
    const std::string& out = f_.platform.environment.output;
    if (c.output_starts == nullptr) {
      EXPECT_TRUE(out.empty()) << out;
    } else {
      EXPECT_EQ(out.rfind(c.output_starts, 0), 0u) << out;
    }
    if (c.error_starts == nullptr) {
      EXPECT_TRUE(errors().empty()) << errors();
    } else {
      EXPECT_EQ(errors().rfind(c.error_starts, 0), 0u) << errors();
    }
    // The console stays empty in each case, so not even a "Loading" line comes before the answer
    // or the message.
    EXPECT_TRUE(console().empty()) << console();
  }

  // The last device named is the one expected, and "-PB5" does not disturb it because it sets the
  // port base. In the call below, "-P2" clears the device, which leaves the expected line empty.
  read({"-@", "-P/dev/ttyUSB0", "-Pstdio", "-PB5"});
  EXPECT_EQ(f_.platform.environment.expected_line, "stdio");
  read({"-@", "-Pfd:3", "-P2"});
  EXPECT_EQ(f_.platform.environment.expected_line, "");
}

// The download directory is checked before the port is opened: it must exist, be a
// directory and take new files; the message names it, and nothing is created.
TEST_F(SettingsTest, DownloadDirectoryIsCheckedAtStartUp) {
  fs::create_directories(dir_.path() + "/in");
  fs::create_directories(dir_.path() + "/locked");
  // Mode 0500 allows reading and entering but no new files. Root is not bound by it, so the table
  // expects a refusal only for other users.
  chmod((dir_.path() + "/locked").c_str(), 0500);
  dir_.write("file", "x");
  struct Case {
    std::string dir;
    const char* reason;  // nullptr: accepted
  };
  // Relative names are looked up in the session's directory, a trailing slash does no harm, and an
  // empty name is accepted.
  const Case cases[] = {
      {"in", nullptr},
      {dir_.path() + "/in/", nullptr},
      {"", nullptr},
      {"missing", "No such file or directory"},
      {"in/missing/deeper", "No such file or directory"},
      {"file", "Not a directory"},
      {"locked", geteuid() == 0 ? nullptr : "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    f_.platform.environment.errors.clear();
    o().download_dir = c.dir;
    int code = -1;
    try {
      f_.session.settings.check_download_dir();
    } catch (const ProgramEnd& end) {
      code = end.code;
    }
    if (c.reason == nullptr) {
      EXPECT_EQ(code, -1);
      EXPECT_TRUE(errors().empty()) << errors();
    } else {
      EXPECT_EQ(code, 1);
      // The message quotes the directory as it was given, not the full path it was resolved to.
      EXPECT_EQ(errors(), "tandro: download directory (-U) '" + c.dir + "': " + c.reason + "\n");
    }
  }
  EXPECT_FALSE(fs::exists(dir_.path() + "/missing"));
  chmod((dir_.path() + "/locked").c_str(), 0700);
}

// The places of the default configuration file, first match wins.
TEST_F(SettingsTest, ConfigurationFileSearchOrder) {
  TempDir bin, path1, path2;
  // A program path with a directory part makes that directory one of the places searched, after
  // the working directory and before those in PATH.
  f_.session.run_context.program_path = bin / "tandro";
  // The empty entries at the front add no place of their own to the list below, and the relative
  // entry is resolved in the session's directory.
  f_.platform.environment.variables["PATH"] = "::relative:" + path1.path() + ":" + path2.path();
  struct Place {
    std::string file;
    std::string shown;  // as "Loading %s ..." names it
  };
  const Place places[] = {
      {dir_ / "TANDRO.CFG", "TANDRO.CFG"},
      {dir_ / "tandro.cfg", "tandro.cfg"},
      {bin / "tandro.cfg", bin / "tandro.cfg"},
      {dir_ / "relative/TANDRO.CFG", "relative/TANDRO.CFG"},
      {path1 / "tandro.cfg", path1 / "tandro.cfg"},
      {path2 / "TANDRO.CFG", path2 / "TANDRO.CFG"},
  };
  const int count = static_cast<int>(std::size(places));
  // Each file sets a block size of its own, 100 plus its index, so the value read later tells
  // which one was loaded; 102 means the file next to the program.
  for (int i = 0; i < count; ++i) {
    const std::string& name = places[i].file;
    std::filesystem::create_directories(std::filesystem::path(name).parent_path());
    std::ofstream(name) << "-S" << (100 + i) << "\r\n";
  }
  // Take the places away from the first on: each time the next one is loaded.
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(places[i].file);
    f_.platform.console.text.clear();
    f_.session.settings.load_defaults();
    EXPECT_EQ(read({"-K"}), -1);
    EXPECT_EQ(o().block_size, 100 + i);
    // An exact match, not a search: a second "Loading" line would mean that the search went on
    // after its first hit.
    EXPECT_EQ(console(), "Loading " + places[i].shown + " ...\r\n");
    std::filesystem::remove(places[i].file);
  }
  f_.platform.console.text.clear();
  // All the places are empty by now. A missing default file is no error: the defaults stand and
  // nothing is printed.
  f_.session.settings.load_defaults();
  EXPECT_EQ(read({"-K"}), -1);
  EXPECT_EQ(o().block_size, 1024);
  EXPECT_EQ(console(), "");
}

TEST_F(SettingsTest, ProgramPlaceFromTheSystemWhenTheWordHasNoDirectory) {
  TempDir bin;
  bin.write("tandro.cfg", "-S300\n");
  // A bare name, as typed when the shell finds the program through PATH, says nothing about its
  // directory, so the place comes from the path the platform reports.
  f_.session.run_context.program_path = "tandro";
  f_.platform.environment.program = bin / "tandro";
  EXPECT_EQ(read({"-K"}), -1);
  EXPECT_EQ(o().block_size, 300);
}

// Only regular files count as found; others neither stop the search nor hang it.
TEST_F(SettingsTest, SearchSkipsWhatIsNotAFile) {
  ASSERT_EQ(mkdir((dir_ / "TANDRO.CFG").c_str(), 0700), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, so the file type has to be
  // checked before the open or the search would hang here.
  ASSERT_EQ(mkfifo((dir_ / "tandro.cfg").c_str(), 0600), 0);
  TempDir path1;
  path1.write("TANDRO.CFG", "-S400\n");
  f_.platform.environment.variables["PATH"] = path1.path();
  EXPECT_EQ(read({"-K"}), -1);
  EXPECT_EQ(o().block_size, 400);
  // Named directly they are skipped without a message.
  f_.platform.console.text.clear();
  // The first word begins with "-@", so no default search takes place; a FIFO, a directory, a
  // device and a missing name are each passed over, and the program carries on.
  EXPECT_EQ(read({"-@tandro.cfg", "-@TANDRO.CFG", "-@/dev/null", "-@missing.cfg"}), -1);
  EXPECT_EQ(console(), "");
}

TEST_F(SettingsTest, ConfigurationFileLines) {
  // A line is cut after 79 characters, here "-U" and its 77 letters. The remaining "-W3" is then
  // read as a line of its own and sets the window.
  const std::string long_line = "-U" + std::string(77, 'a') + "-W3";  // 82 characters
  dir_.write("TANDRO.CFG",
             "; a comment\r\n"
             "\r\n"
             "file.zip\r\n"
             " -K\r\n"
             "-S 2048\r\n"
             "-LFlog.txt \r\n"
             "-HC \r\n" +
                 long_line + "\n-D\x1A-T\n");
  // The comment, the empty line and "file.zip" must pass without a message, as lines that do not
  // begin with "-" are ignored. Line ends are removed but blanks before them are kept, as the log
  // path shows.
  EXPECT_EQ(read({"-R"}), -1);
  EXPECT_EQ(o().block_size, 2048);
  EXPECT_EQ(o().keep_partial, 0);  // the line does not begin with "-"
  EXPECT_EQ(o().log_path, "log.txt ");
  EXPECT_EQ(o().cts_handshake, 0);
  EXPECT_EQ(o().download_dir, std::string(77, 'a'));
  EXPECT_EQ(o().ack_window, 3);   // the rest of the long line, as a line of its own
  EXPECT_EQ(o().debug_level, 1);  // Control-Z ends that line and the text
  EXPECT_EQ(o().fixed_windows, 0);
  EXPECT_EQ(o().resume, 1);
}

// The command line overrides the default file, whatever the order; -@ elsewhere is loaded
// at its place; -@ first replaces the default file; "-@" alone reads none at all.
TEST_F(SettingsTest, AtOptionPlacesAndOverrides) {
  dir_.write("TANDRO.CFG", "-S100\n-W5\n-K\n");
  dir_.write("other.cfg", "-S300\n-W6\n");
  struct Case {
    std::vector<std::string> words;
    uint16_t block_size;
    int16_t window;
    uint8_t keep_partial;
    std::string loaded;
  };
  // In the second case the default file gives 100 and 5, "-S200" overrides the size, other.cfg
  // sets 300 and 6 at its place, and "-W3" comes last, which leaves 300 and 3. With "-@other.cfg"
  // first the default file is not read, so its "-K" is missing and keep_partial stays 0. In the
  // last case "-@" is not the first word, so it does not keep the default file out.
  const Case cases[] = {
      {{"-S200"}, 200, 5, 1, "Loading TANDRO.CFG ...\r\n"},
      {{"-S200", "-@other.cfg", "-W3"},
       300,
       3,
       1,
       "Loading TANDRO.CFG ...\r\nLoading other.cfg ...\r\n"},
      {{"-@other.cfg", "-S200"}, 200, 6, 0, "Loading other.cfg ...\r\n"},
      {{"-@", "a.zip"}, 1024, 8, 0, ""},
      {{"-@", "-@other.cfg"}, 300, 6, 0, "Loading other.cfg ...\r\n"},
      {{"a.zip", "-@"}, 100, 5, 1, "Loading TANDRO.CFG ...\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + (c.words.size() > 1 ? c.words[1] : ""));
    f_.platform.console.text.clear();
    f_.session.settings.load_defaults();
    EXPECT_EQ(read(c.words), -1);
    EXPECT_EQ(o().block_size, c.block_size);
    EXPECT_EQ(o().ack_window, c.window);
    EXPECT_EQ(o().keep_partial, c.keep_partial);
    EXPECT_EQ(console(), c.loaded);
  }
}

TEST_F(SettingsTest, NestedFilesLoadInPlaceAndStopAtTheDepthLimit) {
  // The nested file takes effect at its line: its 200 replaces the 100 before it, and its window
  // of 9 is replaced by the 4 after it. Its "-K" stays, as nothing later touches that.
  dir_.write("outer.cfg", "-S100\n-@inner.cfg\n-W4\n");
  dir_.write("inner.cfg", "-S200\n-W9\n-K\n");
  EXPECT_EQ(read({"-@outer.cfg"}), -1);
  EXPECT_EQ(o().block_size, 200);
  EXPECT_EQ(o().ack_window, 4);
  EXPECT_EQ(o().keep_partial, 1);

  // A file that names itself (here through a second one) is read kMaxConfigDepth deep.
  dir_.write("a.cfg", "-D\n-@b.cfg\n");
  // The two files take turns, so a.cfg accounts for half of the loads and raises the debug level
  // once each time. The check on half the limit relies on kMaxConfigDepth being even, which also
  // makes a.cfg the file named in the message.
  dir_.write("b.cfg", "-@a.cfg\n");
  f_.platform.console.text.clear();
  f_.session.settings.load_defaults();
  EXPECT_EQ(read({"-@a.cfg"}), -1);
  EXPECT_EQ(count_of(console(), "Loading "), size_t(kMaxConfigDepth));
  // Reaching the limit skips one file with a single message; it does not end the program, so
  // read() above still returned -1.
  EXPECT_EQ(count_of(console(), "Configuration files nested too deeply: 'a.cfg' not loaded\r\n"),
            1u);
  EXPECT_EQ(o().debug_level, kMaxConfigDepth / 2);
}

TEST_F(SettingsTest, BadOptionInAConfigurationFile) {
  dir_.write("TANDRO.CFG", "-S200\n-Q\n-W3\n");
  // The default file is read before the command line, so its bad line ends the program before "-K"
  // is reached. The line ahead of it stays applied (200), while "-W3" behind it does not count and
  // the window keeps its default of 8.
  EXPECT_EQ(read({"-K"}), 1);
  EXPECT_NE(errors().find("tandro: Bad option: -Q\n"), std::string::npos);
  EXPECT_EQ(o().block_size, 200);
  EXPECT_EQ(o().ack_window, 8);
  EXPECT_EQ(o().keep_partial, 0);
}

}  // namespace
}  // namespace tandro
