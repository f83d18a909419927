// Reads the sources under src/ and checks the layers they promise:
//   - outside platform/ and sim/, nothing calls the system directly (the environment, the
//     clock, file descriptors, exit, the C random generator): those go through the platform
//     interfaces, so the simulator runs the same code;
//   - no folder includes one of a higher layer (kLayers below: wire <- packet <- receive and
//     transmit <- driver), so every dependency runs downwards;
//   - receive/ and transmit/ never include each other;
//   - only session.cpp and driver/ (which runs the main sequence) include session.h, besides
//     the two that run whole Sessions: main.cpp and the simulator's runner.
// It prints the include graph between the folders of src/ and every arrow that runs against
// the layers, and fails on a broken rule unless the file is in the allow-list below.
//
//   layering_test SRC_DIR
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Files that still break a rule while the layers are being put right, each by rule and path
// (relative to src/). An entry that no longer applies is reported, so it can be removed.
struct Allowed {
  const char* rule;
  const char* path;
};
const std::vector<Allowed> kAllowed = {};

// The folders from the bottom up: an include from a folder to one later in this list runs
// against the layers. Folders on one line share a layer.
const std::vector<std::vector<std::string>> kLayers = {
    {"run", "platform"}, {"wire"}, {"link", "files"}, {"display"}, {"packet"}, {"receive", "transmit"},
    {"driver", "session"}, {"main", "sim"},
};

bool is_ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The text with comments, string and character literals blanked out (lines kept).
std::string code_only(const std::string& text) {
  std::string out = text;
  size_t i = 0;
  const size_t n = text.size();
  auto blank = [&](size_t from, size_t to) {
    for (size_t k = from; k < to && k < n; ++k) {
      if (out[k] != '\n') out[k] = ' ';
    }
  };
  while (i < n) {
    if (text.compare(i, 2, "//") == 0) {
      const size_t end = text.find('\n', i);
      blank(i, end == std::string::npos ? n : end);
      i = end == std::string::npos ? n : end;
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? n : end + 2;
      blank(i, stop);
      i = stop;
    } else if (text[i] == 'R' && i + 1 < n && text[i + 1] == '"' && (i == 0 || !is_ident(text[i - 1]))) {
      const size_t paren = text.find('(', i + 2);
      if (paren == std::string::npos) break;
      const std::string close = ")" + text.substr(i + 2, paren - i - 2) + "\"";
      const size_t end = text.find(close, paren);
      const size_t stop = end == std::string::npos ? n : end + close.size();
      blank(i, stop);
      i = stop;
    } else if (text[i] == '"' || (text[i] == '\'' && (i == 0 || !std::isxdigit(static_cast<unsigned char>(text[i - 1]))))) {
      // A quote after a hex digit is a digit separator (0x1'0000), not a character literal.
      const char q = text[i];
      size_t k = i + 1;
      while (k < n && text[k] != q && text[k] != '\n') k += text[k] == '\\' ? 2 : 1;
      blank(i, k + 1);
      i = k + 1;
    } else {
      ++i;
    }
  }
  return out;
}

// Calls of the system that only platform/ and sim/ may make. A name counts as the system's
// when it is called unqualified (not as a member, not declared: `fd = open(`, `return exit(`),
// or qualified with the global scope or std:: (`::read(`, `std::exit(`).
const std::vector<std::string> kSystemNames = {"getenv", "clock_gettime", "read", "write", "open", "exit", "rand"};

std::vector<std::string> system_calls(const std::string& code) {
  std::vector<std::string> found;
  for (const std::string& name : kSystemNames) {
    size_t at = 0;
    while ((at = code.find(name, at)) != std::string::npos) {
      const size_t start = at;
      at += name.size();
      if (start > 0 && is_ident(code[start - 1])) continue;
      if (at < code.size() && is_ident(code[at])) continue;
      size_t k = at;
      while (k < code.size() && (code[k] == ' ' || code[k] == '\t')) ++k;
      if (k >= code.size() || code[k] != '(') continue;
      // What stands before the name.
      size_t b = start;
      bool qualified = false;
      std::string qualifier;
      if (b >= 2 && code[b - 1] == ':' && code[b - 2] == ':') {
        qualified = true;
        b -= 2;
        size_t q = b;
        while (q > 0 && is_ident(code[q - 1])) --q;
        qualifier = code.substr(q, b - q);
      }
      bool hit = false;
      if (qualified) {
        hit = qualifier.empty() || qualifier == "std";
      } else if (name != "rand") {
        size_t p = b;
        while (p > 0 && (code[p - 1] == ' ' || code[p - 1] == '\t' || code[p - 1] == '\n')) --p;
        const char before = p > 0 ? code[p - 1] : ';';
        if (before == '.' || before == '>' || before == '~') {
          hit = false;  // a member call, or a destructor
        } else if (is_ident(before)) {
          size_t q = p;
          while (q > 0 && is_ident(code[q - 1])) --q;
          hit = code.substr(q, p - q) == "return";  // otherwise a declaration: `bool open(`
        } else {
          hit = before != '&' && before != '*';  // `Type& open(` declares
        }
      }
      if (hit) found.push_back((qualified ? qualifier + "::" : "") + name + "(");
    }
  }
  return found;
}

// The folder a path under src/ belongs to: its first component, or for a file at the top
// the file's stem (session, main).
std::string folder_of(const std::string& rel) {
  const size_t slash = rel.find('/');
  if (slash != std::string::npos) return rel.substr(0, slash);
  return fs::path(rel).stem().string();
}

std::vector<std::string> includes_of(const std::string& code_with_strings) {
  std::vector<std::string> out;
  std::istringstream lines(code_with_strings);
  std::string line;
  while (std::getline(lines, line)) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') continue;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) continue;
    const size_t open_quote = line.find('"', i);
    if (open_quote == std::string::npos) continue;
    const size_t close_quote = line.find('"', open_quote + 1);
    if (close_quote == std::string::npos) continue;
    out.push_back(line.substr(open_quote + 1, close_quote - open_quote - 1));
  }
  return out;
}

int layer_of(const std::string& folder) {
  for (size_t i = 0; i < kLayers.size(); ++i) {
    if (std::find(kLayers[i].begin(), kLayers[i].end(), folder) != kLayers[i].end()) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SRC_DIR\n", argv[0]);
    return 2;
  }
  const fs::path src = argv[1];
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    files.push_back(fs::relative(entry.path(), src).generic_string());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no sources under %s\n", src.c_str());
    return 2;
  }

  struct Finding {
    std::string rule, path, what;
  };
  std::vector<Finding> findings;
  std::map<std::pair<std::string, std::string>, int> edges;
  for (const std::string& rel : files) {
    std::ifstream in(src / rel, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    const std::string folder = folder_of(rel);

    for (const std::string& inc : includes_of(text)) {
      const std::string to = folder_of(inc);
      if (to != folder) ++edges[{folder, to}];
      if (layer_of(folder) >= 0 && layer_of(to) > layer_of(folder)) {
        findings.push_back({"layers", rel, "includes " + inc + " (" + to + "/ lies above " + folder + "/)"});
      }
      if ((folder == "receive" && to == "transmit") || (folder == "transmit" && to == "receive")) {
        findings.push_back({"receive-transmit", rel, "includes " + inc + " (receive/ and transmit/ never include each other)"});
      }
      const bool runs_sessions = rel == "main.cpp" || rel == "sim/runner.cpp";
      if (inc == "session.h" && rel != "session.cpp" && folder != "driver" && !runs_sessions) {
        findings.push_back({"session", rel, "includes session.h (only session.cpp and driver/ may)"});
      }
    }
    if (folder != "platform" && folder != "sim") {
      for (const std::string& call : system_calls(code_only(text))) {
        findings.push_back({"system", rel, "calls " + call + " (the system is reached through platform/)"});
      }
    }
  }

  std::printf("Include graph between the folders of src/ (files including, folder -> folder):\n");
  for (const auto& [edge, count] : edges) std::printf("  %-9s -> %-9s %3d\n", edge.first.c_str(), edge.second.c_str(), count);
  std::printf("Arrows against the layers (%s):\n", "bottom up: run platform | wire | link files | display | packet | receive transmit | driver session | main sim");
  int against = 0;
  for (const auto& [edge, count] : edges) {
    const int from = layer_of(edge.first);
    const int to = layer_of(edge.second);
    if (from >= 0 && to >= 0 && to > from) {
      std::printf("  %s -> %s\n", edge.first.c_str(), edge.second.c_str());
      ++against;
    }
  }
  if (against == 0) std::printf("  none\n");

  auto is_allowed = [](const std::string& rule, const std::string& path) {
    return std::any_of(std::begin(kAllowed), std::end(kAllowed),
                       [&](const Allowed& a) { return rule == a.rule && path == a.path; });
  };
  int failures = 0;
  for (const Finding& f : findings) {
    const bool allowed = is_allowed(f.rule, f.path);
    std::printf("%s %s: %s\n", allowed ? "allowed:" : "BROKEN: ", f.path.c_str(), f.what.c_str());
    if (!allowed) ++failures;
  }
  for (const Allowed& a : kAllowed) {
    const bool still = std::any_of(findings.begin(), findings.end(),
                                   [&](const Finding& f) { return f.rule == a.rule && f.path == a.path; });
    if (!still) std::printf("note: the allow-list entry {%s, %s} is no longer needed\n", a.rule, a.path);
  }
  std::printf("%d file(s) read, %d rule break(s) outside the allow-list\n", static_cast<int>(files.size()), failures);
  return failures == 0 ? 0 : 1;
}
