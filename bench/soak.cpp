// The long soak campaign: many seeded two-ended transfers over the simulated line, every
// kind of damage alone and together at rates from clean to hostile, then the table.
//
//   soak [RUNS] [SEED] [options]
//
// runs RUNS plans (default 2000) with the seeds SEED (default 1) to SEED + RUNS - 1, and,
// when RUNS is above 1, the exhaustive code-letter sweep after them. One seed is one run:
// `soak 1 SEED --verbose` replays it and prints its plan, both ends' logs and consoles and
// the findings. Options:
//   --ci             the small files of the CI slice instead of the campaign's
//   --no-sweep       leave out the code-letter sweep
//   --disk-all       draw every kind of disk fault, also those the profile leaves out
//   --sweep-only     only the code-letter sweep
//   --threads N      workers (default: the number of processors)
//   --verbose        every run's full story
//   --list           one line per run before the table
//   --keep           keep the runs' directories
//   --frames         with --verbose: every frame of both directions, as sent and as received
//   --show N         print the findings of at most N runs with bugs (default 20)
//
// Prints figures; it passes or fails nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sim/soak_campaign.h"

namespace {

using namespace tandro::sim::soak;

int usage() {
  std::fprintf(stderr,
               "usage: soak [RUNS] [SEED] [--ci] [--disk-all] [--no-sweep] [--sweep-only] [--threads N] [--verbose] [--list]\n"
               "            [--frames] [--keep] [--show N]\n");
  return 2;
}

bool parse_count(const char* text, uint64_t& out) {
  char* end = nullptr;
  out = std::strtoull(text, &end, 0);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t runs = 2000, seed = 1, threads = std::max(1u, std::thread::hardware_concurrency()), show = 20;
  bool ci = false, sweep = true, sweep_only = false, list = false, disk_all = false;
  RunOptions options;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--ci") {
      ci = true;
    } else if (a == "--disk-all") {
      disk_all = true;
    } else if (a == "--no-sweep") {
      sweep = false;
    } else if (a == "--sweep-only") {
      sweep_only = true;
    } else if (a == "--verbose") {
      options.verbose = true;
    } else if (a == "--keep") {
      options.keep_dirs = true;
    } else if (a == "--list") {
      list = true;
    } else if (a == "--frames") {
      options.frames = options.verbose = true;
    } else if ((a == "--threads" || a == "--show") && i + 1 < argc) {
      if (!parse_count(argv[++i], a == "--threads" ? threads : show)) return usage();
    } else if (a[0] != '-' && positional < 2) {
      if (!parse_count(a.c_str(), positional++ == 0 ? runs : seed)) return usage();
    } else {
      return usage();
    }
  }
  Profile profile = ci ? kCiProfile : kCampaignProfile;
  if (disk_all) profile.disk_kinds = kAllDiskKinds;
  std::vector<uint64_t> seeds = sweep_only ? sweep_seeds() : campaign_seeds(seed, runs, sweep && runs > 1);
  std::fprintf(stderr, "soak: %zu runs (%s profile), %llu threads\n", seeds.size(), profile.name,
               static_cast<unsigned long long>(threads));

  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  const auto reports = run_campaign(
      seeds, profile, options, static_cast<unsigned>(threads), [&](size_t done, size_t total, const RunReport& r) {
        if (options.verbose) {
          std::printf("%s\n", r.details.c_str());
          for (const Finding& f : r.bugs) std::printf("BUG %s: %s\n", f.kind.c_str(), f.detail.c_str());
          for (const Finding& f : r.inherent) std::printf("inherent %s: %s\n", f.kind.c_str(), f.detail.c_str());
          std::fflush(stdout);
        }
        if (!r.bugs.empty()) {
          std::fprintf(stderr, "soak: seed %llu: %s: %s\n", static_cast<unsigned long long>(r.seed),
                       r.bugs.front().kind.c_str(), r.bugs.front().detail.c_str());
        }
        if (done % 100 == 0 || done == total) {
          std::fprintf(stderr, "soak: %zu/%zu runs, %.0f s\n", done, total, elapsed());
        }
      });
  if (list) std::printf("%s\n", format_list(reports).c_str());
  std::printf("%s", format_table(reports, profile).c_str());
  const std::string bugs = format_bugs(reports, profile, static_cast<size_t>(show));
  if (!bugs.empty()) std::printf("\nRuns with bugs:\n%s", bugs.c_str());
  std::printf("\n%.1f s wall-clock with %llu threads\n", elapsed(), static_cast<unsigned long long>(threads));
  return 0;
}
