/*
 * Puts scripted programs ahead of the real ones by changing this process's PATH, and talks to them
 * through files in a hidden folder beside them: add() writes a rules file and links the program's
 * name to the fakecmd tool, and calls() reads the log back. One lock file guards both. PATH
 * belongs to the whole process, so nested objects must die in reverse order of creation for the
 * right value to come back.
 */
#include "tests/support/fake_command.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace peers {
namespace {

constexpr const char* kHome = ".fakecmd";

// Holds the lock the fakes take while they pick a rule and log a call.
class FileLock {
 public:
  explicit FileLock(const fs::path& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + path.string());
    flock(fd_, LOCK_EX);
  }
  // Closing the descriptor also drops the flock. O_CLOEXEC keeps a program started meanwhile from
  // holding on to the lock through an inherited copy.
  ~FileLock() { close(fd_); }

 private:
  int fd_;
};

// Writes a sibling .tmp file and renames it over PATH, so a reader finds the old text or the new,
// not a part of it. The inner scope closes the stream before the rename.
void write_text(const fs::path& path, const std::string& text) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, path);
}

}  // namespace

FakeCommands::FakeCommands() : bin_(dir_.path() / "bin") {
  fs::create_directories(bin_ / kHome / "rules");
  if (const char* old = std::getenv("PATH")) {
    had_path_ = true;
    old_path_ = old;
  }
  // An empty old PATH adds no colon, since an empty entry would mean the current directory.
  path_ = bin_.string() + (had_path_ && !old_path_.empty() ? ":" + old_path_ : "");
  setenv("PATH", path_.c_str(), 1);
}

FakeCommands::~FakeCommands() {
  if (had_path_) {
    setenv("PATH", old_path_.c_str(), 1);
  } else {
    unsetenv("PATH");
  }
}

void FakeCommands::add(const std::string& name, const nlohmann::json& rules) {
  // A leading dot is refused too, so a fake cannot collide with the .fakecmd folder.
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') {
    throw std::invalid_argument("bad fake command name: " + name);
  }
  if (!rules.is_array()) throw std::invalid_argument("rules for " + name + " must be a JSON array");
  fs::path home = bin_ / kHome;
  FileLock lock(home / "lock");
  write_text(home / "rules" / (name + ".json"), rules.dump(2));

  fs::path state = home / "state.json";
  if (fs::exists(state)) {
    auto used = nlohmann::json::parse(test_env::read_file(state), nullptr, false);
    if (used.is_object()) {
      // The colon ends the name: "az" drops the keys that begin with "az:" but leaves those that
      // begin with "azd:".
      std::string prefix = name + ":";
      for (auto it = used.begin(); it != used.end();) {
        it = it.key().rfind(prefix, 0) == 0 ? used.erase(it) : std::next(it);
      }
      write_text(state, used.dump());
    }
  }

  fs::path link = program(name);
  if (!fs::is_symlink(link)) fs::create_symlink(fs::path(VEK_PEERS_DIR) / "fakecmd", link);
}

void FakeCommands::add(const std::string& name, std::string_view rules_json) {
  auto rules = nlohmann::json::parse(rules_json, nullptr, false);
  if (rules.is_discarded()) throw std::invalid_argument("rules for " + name + " are not JSON");
  add(name, rules);
}

std::vector<FakeCall> FakeCommands::calls(std::string_view name) const {
  std::vector<FakeCall> result;
  std::string log;
  {
    // The lock covers just the read; parsing happens on the copy, so the fakes are not held up by
    // it.
    FileLock lock(bin_ / kHome / "lock");
    log = test_env::read_file(bin_ / kHome / "calls.jsonl");
  }
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_object()) continue;
    FakeCall call;
    call.name = entry.value("name", "");
    if (!name.empty() && call.name != name) continue;
    call.argv = entry.value("argv", std::vector<std::string>{});
    auto seconds = std::chrono::duration<double>(entry.value("time", 0.0));
    call.time = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(seconds));
    call.cwd = entry.value("cwd", "");
    call.pid = entry.value("pid", 0);
    if (entry.contains("rule") && entry["rule"].is_number_integer()) call.rule = entry["rule"].get<int>();
    if (entry.contains("stdin") && entry["stdin"].is_string()) call.stdin_text = entry["stdin"].get<std::string>();
    if (entry.contains("env") && entry["env"].is_object()) {
      for (const auto& [key, value] : entry["env"].items()) {
        call.env[key] = value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
      }
    }
    result.push_back(std::move(call));
  }
  return result;
}

bool FakeCommands::wait_for_calls(std::string_view name, size_t count, std::chrono::milliseconds bound) const {
  // Each round counts before it looks at the clock, so a bound of zero still makes one check.
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (calls(name).size() >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace peers
