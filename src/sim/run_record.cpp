#include "sim/run_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tandro::sim {
namespace {

// FNV-1a, 64 bits: the name of a scenario's record.
class Hash {
 public:
  void add(const std::string& text) {
    for (const char c : text) byte(static_cast<uint8_t>(c));
    byte(0xFF);  // keeps "ab","c" apart from "a","bc"
  }
  void add(uint64_t value) { add(std::to_string(value)); }
  uint64_t value() const { return value_; }

 private:
  void byte(uint8_t b) {
    value_ ^= b;
    value_ *= 1099511628211ull;
  }
  uint64_t value_ = 14695981039346656037ull;
};

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The text with the ends' directories written as <A> and <B>, longer first in case one
// holds the other.
// A window may show only the tail of a long path, so the random part that mkdtemp gave a
// directory's last component is also written as X's wherever it, or a tail of it, appears.
std::string without_dirs(std::string text, const Result& r) {
  const bool a_first = r.a.dir.size() >= r.b.dir.size();
  replace_all(text, a_first ? r.a.dir : r.b.dir, a_first ? "<A>" : "<B>");
  replace_all(text, a_first ? r.b.dir : r.a.dir, a_first ? "<B>" : "<A>");
  for (const std::string* dir : {&r.a.dir, &r.b.dir}) {
    const size_t dash = dir->rfind('-');
    const size_t slash = dir->rfind('/');
    if (dash == std::string::npos || (slash != std::string::npos && dash < slash) || dir->size() - dash != 7) continue;
    const std::string random = dir->substr(dash + 1);
    replace_all(text, random, "XXXXXX");
    // A window cut the path on the left: a tail of it before the next '/'.
    for (size_t k = 5; k >= 3; --k) replace_all(text, random.substr(6 - k) + "/", std::string(k, 'X') + "/");
  }
  return text;
}

uint64_t scenario_hash(const Scenario& s, const Result& r) {
  Hash h;
  for (const EndSetup* e : {&s.a, &s.b}) {
    for (const auto& word : e->args) h.add(without_dirs(word, r));
    for (const auto& [name, value] : e->env) h.add(without_dirs(name + "=" + value, r));
    for (const auto& [name, contents] : e->files) h.add(name + ":" + contents);
    h.add(e->keys.size());
    h.add(e->dir.empty() ? 0 : 1);
  }
  h.add(r.setup);
  h.add(s.seed);
  return h.value();
}

std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2 + bytes.size() / 32 + 1);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
    if (i % 32 == 31) out += '\n';
  }
  out += '\n';
  return out;
}

std::string record_text(const Result& r) {
  std::string out;
  for (End e : {End::a, End::b}) {
    const EndResult& er = r.end(e);
    out += std::string("== end ") + end_name(e) + ": code " + std::to_string(er.code) + (er.finished ? " finished" : "") +
           (er.halted ? " halted" : "") + " at " + std::to_string(er.end_ms) + " ms" +
           (er.error.empty() ? "" : ", error " + er.error) + "\n";
    out += "-- transcript\n" + er.console.transcript() + "\n-- screen\n" + er.console.dump() + "\n";
  }
  for (End e : {End::a, End::b}) {
    out += std::string("== ") + dir_name(dir_from(e)) + " sent\n" + hex(r.from(e).trace.sent_bytes());
    out += std::string("== ") + dir_name(dir_from(e)) + " kept\n" + hex(r.from(e).trace.kept_bytes());
  }
  return without_dirs(std::move(out), r);
}

}  // namespace

void record_run(const Scenario& scenario, const Result& result) {
  const char* dir = std::getenv("TANDRO_SIM_RECORD");
  if (dir == nullptr || *dir == '\0') return;
  const std::string text = record_text(result);
  char name[40];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(scenario_hash(scenario, result)));
  for (int n = 0; n < 1000; ++n) {
    const std::string path = std::string(dir) + "/" + name + "-" + std::to_string(n) + ".txt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    ::close(fd);
    return;
  }
}

}  // namespace tandro::sim
