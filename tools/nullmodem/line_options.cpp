/*
 * Turns command line words into a LineOptions and supplies the usage text. The parser goes through
 * the words once, splits each into name and value, and stores the value at once, so a later error
 * or help request leaves the earlier options written. Options not named keep what the caller's
 * struct held, and a repeated one keeps its last value. Most numbers go through one table of
 * names, limits and fields.
 */
#include "line_options.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace tandro::nullmodem {
namespace {

// Ties an option to its largest value and to the member that receives it, so a further plain
// number needs a row here and a line in the usage text.
struct NumberOption {
  const char* name;
  int64_t max;
  int64_t LineOptions::*field;
};

// Upper bounds keep every derived figure (nanoseconds, byte counts) far from overflow.
constexpr int64_t kMaxMs = int64_t{1} << 40;
// 2^40 ms is about 1.1e18 ns, which still fits in an int64_t; the limit for seconds is divided by
// 1000 to stand for the same time.
constexpr NumberOption kNumberOptions[] = {
    {"--bps", 100'000'000, &LineOptions::bps},
    {"--latency-ms", 3'600'000, &LineOptions::latency_ms},
    {"--bit-error-rate", std::numeric_limits<int64_t>::max(), &LineOptions::bit_error_rate},
    {"--burst", 1 << 20, &LineOptions::burst},
    {"--drop", std::numeric_limits<int64_t>::max(), &LineOptions::drop},
    {"--hangup-after-ms", kMaxMs, &LineOptions::hangup_after_ms},
    {"--max-seconds", kMaxMs / 1000, &LineOptions::max_seconds},
};

// Takes decimal digits only: a sign, a space or a value above 64 bits fails. For "12x" the
// conversion stops at the x, so ptr is not end and the result is false, though *value already
// holds 12.
bool parse_unsigned(const std::string& text, uint64_t* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end;
}

}  // namespace

ParseOutcome parse_line_options(const std::vector<std::string>& words, LineOptions* options,
                                std::string* error) {
  for (size_t i = 0; i < words.size(); ++i) {
    std::string name = words[i];
    std::string value;
    bool has_value = false;
    // Splits at the first '=', so "--record=a=b" gives the value "a=b". Words without a leading
    // "--" stay whole, which makes "-h=1" an unknown option.
    if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      // Kept apart from the value because "--names=" has one that is empty; it must not take the
      // next word instead.
      has_value = true;
    }
    if (name == "--help" || name == "-h") {
      if (has_value) {
        *error = "--help takes no value";
        return ParseOutcome::kError;
      }
      return ParseOutcome::kHelp;
    }
    // Checked before a value is fetched, so a misspelt last word is reported as unknown and not as
    // lacking a value.
    const bool known = name == "--names" || name == "--record" || name == "--seed" ||
                       std::any_of(std::begin(kNumberOptions), std::end(kNumberOptions),
                                   [&](const NumberOption& o) { return name == o.name; });
    if (!known) {
      *error = "unknown option: " + words[i];
      return ParseOutcome::kError;
    }
    if (!has_value) {
      if (i + 1 == words.size()) {
        *error = name + " needs a value";
        return ParseOutcome::kError;
      }
      // The next word is taken whatever it looks like: "--bps --drop" fails with "--drop" as not a
      // number.
      value = words[++i];
    }
    if (name == "--record") {
      if (value.empty()) {
        *error = "--record needs a file name prefix";
        return ParseOutcome::kError;
      }
      options->record_prefix = value;
      continue;
    }
    if (name == "--names") {
      if (value.empty()) {
        *error = "--names needs a file name";
        return ParseOutcome::kError;
      }
      options->names_path = value;
      continue;
    }
    uint64_t number = 0;
    if (!parse_unsigned(value, &number)) {
      *error = name + ": not a number: " + value;
      return ParseOutcome::kError;
    }
    // The seed may use all 64 bits, so it skips the signed limits below.
    if (name == "--seed") {
      options->seed = number;
      continue;
    }
    for (const NumberOption& o : kNumberOptions) {
      if (name != o.name) continue;
      // Compared while still unsigned: 2^63 cast first would turn negative and pass the limit.
      if (number > static_cast<uint64_t>(o.max)) {
        *error = name + ": too large: " + value;
        return ParseOutcome::kError;
      }
      options->*o.field = static_cast<int64_t>(number);
    }
  }
  return ParseOutcome::kRun;
}

// The defaults are written out by hand here, so a changed default in LineOptions needs the same
// change in this text.
std::string line_usage(const std::string& program) {
  return "Usage: " + program + " [options]\n"
         "Relays bytes between two pseudo-terminals like a null-modem cable.\n"
         "Prints \"A <pty>\" and \"B <pty>\" on standard output once both exist.\n"
         "\n"
         "  --bps N              line speed, 10 bits per byte (default 38400; 0 = unthrottled)\n"
         "  --latency-ms N       one-way delay of every byte (default 0)\n"
         "  --seed N             seed of the noise of both directions (default 1)\n"
         "  --bit-error-rate N   flip each data bit with chance 1/N (default 0 = never)\n"
         "  --burst N            the bit errors come in bursts of N bytes of noise, at the\n"
         "                       same average rate (default 0 = independent errors)\n"
         "  --drop N             lose each byte with chance 1/N (default 0 = never)\n"
         "  --hangup-after-ms N  hang up both ends N ms after start (default 0 = never)\n"
         "  --max-seconds N      stop after N seconds (default 0 = no limit)\n"
         "  --names FILE         also write the two pty lines into FILE\n"
         "  --record PREFIX      record what A sends into PREFIX.ab, what B sends into PREFIX.ba\n"
         "  --help               show this text\n"
         "\n"
         "Ends when both ends have been opened and closed again, at a hang-up, after\n"
         "--max-seconds, or on SIGTERM, SIGINT or SIGHUP.\n";
}

}  // namespace tandro::nullmodem
