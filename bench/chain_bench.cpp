// The chain library on hostile manual links: sixty workflows into one
// 100,000-link chain, a 9 MB links file of sixty starts into a chain whose
// links carry long labels, 200 starts into one workflow that sends to
// 100,000 others, and 3 M lines of bare arrows and of one link repeated. Each case loads its links file, checks it
// against the workflows and finds the chains, in a child process of its
// own, so its peak memory and its processor time are its own. Fails when a
// case takes more than 1 s or 100 MiB. The last line is
// chain_ms=X chain_peak_mib=Y (the worst case of each).
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vek-chain/src/graph.h"
#include "vek-chain/src/links.h"

namespace {

namespace fs = std::filesystem;
namespace chain = vek_chain;

constexpr double kMaxMs = 1000;
constexpr double kMaxMiB = 100;
constexpr int kStarts = 60;

struct Case {
  const char* name;
  fs::path project;
  int starts = kStarts;  // workflows start-0, start-1, …
};

std::string start_name(int i) { return "start-" + std::to_string(i); }

// KSTARTS links into the head of a chain of LINKS links, each link's line
// ended by SUFFIX.
void write_links(const fs::path& project, int links, const std::string& suffix) {
  std::ofstream out(chain::links::links_path(project), std::ios::binary);
  for (int s = 0; s < kStarts; ++s) out << start_name(s) << "->step-0" << suffix << "\n";
  for (int i = 1; i <= links; ++i) out << "step-" << i - 1 << " -> step-" << i << suffix << "\n";
}

// 200 starts into "m", which links to 100,000 others.
void write_fan_out(const fs::path& project) {
  std::ofstream out(chain::links::links_path(project), std::ios::binary);
  for (int s = 0; s < 200; ++s) out << start_name(s) << " -> m\n";
  for (int i = 0; i < 100000; ++i) out << "m -> out-" << i << "\n";
}

// LINE 3,000,000 times.
void write_repeated(const fs::path& project, const std::string& line) {
  std::ofstream out(chain::links::links_path(project), std::ios::binary);
  for (int i = 0; i < 3000000; ++i) out << line << "\n";
}

double cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// What the Graph view does with the links of a project: load, check, build,
// walk. Writes "ms kib" to FD.
int run_case(const Case& c, int fd) {
  std::vector<chain::parser::Workflow> workflows;
  std::vector<std::string> names;
  for (int s = 0; s < c.starts; ++s) {
    workflows.push_back({start_name(s), {}, {}, {}});
    names.push_back(start_name(s));
  }
  const double begin = cpu_ms();
  const auto loaded = chain::links::load(c.project);
  const double t_load = cpu_ms();
  const auto problems = chain::links::validate(loaded.links, names, 1);
  const double t_check = cpu_ms();
  const auto graph = chain::graph::build(workflows, loaded.links);
  const double t_build = cpu_ms();
  const auto chains = graph.find_chains();
  const double ms = cpu_ms() - begin;
  std::fprintf(stderr, "  %s: load %.0f ms, check %.0f ms, build %.0f ms, chains %.0f ms\n", c.name, t_load - begin,
               t_check - t_load, t_build - t_check, ms - (t_build - begin));
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "  %s: %zu links, %zu problems, %zu chains of %zu steps\n", c.name, loaded.links.size(),
               problems.count, chains.size(), chains.empty() ? 0 : chains.front().size());
  const std::string line = std::to_string(ms) + " " + std::to_string(usage.ru_maxrss) + "\n";
  return ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 3;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/chain-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 2;
  const fs::path root = pattern;
  ::setenv("HOME", root.c_str(), 1);
  fs::create_directories(root / ".vek" / "chains");
  const std::vector<Case> cases = {{"60 starts, 100000 links", root / "long"},
                                   {"9 MB links file", root / "wide"},
                                   {"200 -> m -> 100000", root / "fan", 200},
                                   {"3 M bare arrows", root / "arrows"},
                                   {"3 M repeats of one link", root / "repeats"}};
  for (const auto& c : cases) fs::create_directories(c.project);
  write_links(cases[0].project, 100000, "");
  write_links(cases[1].project, 90000,
              " : hand-off by a file dropped into the shared inbox folder and picked up by the next run");
  write_fan_out(cases[2].project);
  write_repeated(cases[3].project, "->");
  write_repeated(cases[4].project, "a->b");
  std::printf("%-26s %10.1f MB file\n", cases[1].name, fs::file_size(chain::links::links_path(cases[1].project)) / 1e6);

  double worst_ms = 0;
  double worst_mib = 0;
  bool failed = false;
  for (const auto& c : cases) {
    std::fflush(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return 2;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      _exit(run_case(c, fds[1]));
    }
    ::close(fds[1]);
    char buf[128] = {};
    const ssize_t got = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return 2;
    double ms = 0;
    long kib = 0;
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && got > 0 && std::sscanf(buf, "%lf %ld", &ms, &kib) == 2;
    const double mib = kib / 1024.0;
    const bool within = ms <= kMaxMs && mib <= kMaxMiB;
    std::printf("%-26s %8.1f ms %8.1f MiB %s\n", c.name, ms, mib, ok && within ? "ok" : "FAIL");
    failed = failed || !ok || !within;
    if (ms > worst_ms) worst_ms = ms;
    if (mib > worst_mib) worst_mib = mib;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  std::printf("chain_ms=%.0f chain_peak_mib=%.0f\n", worst_ms, worst_mib);
  return failed ? 1 : 0;
}
