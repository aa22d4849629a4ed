#include "services/recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/rt/blocking.h"
#include "platform/rt/loop.h"
#include "platform/text/unicode.h"
#include "services/detail/definition_io.h"
#include "services/detail/setup_io.h"

namespace services::recorder {
namespace {

namespace fs = std::filesystem;

// More candidates than any project plausibly holds; the bound only keeps a
// pathological folder from turning the copy into an endless loop.
constexpr int kMaxCandidates = 10000;

// Fixtures are whatever files the user uploads, so they may be far larger
// than a project's JSON files; the bound only keeps a device from being read
// until memory runs out.
constexpr std::size_t kMaxFixtureBytes = std::size_t{1} << 30;

std::string os_error(int err) { return std::strerror(err); }

// STEM and EXT split at the last "."; a leading dot does not count.
std::pair<std::string, std::optional<std::string>> split_name(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string candidate_name(const std::string& stem, const std::optional<std::string>& ext, int n) {
  std::string out = stem + "-" + std::to_string(n);
  if (ext) out += "." + *ext;
  return out;
}

// Writes BYTES to a private temporary file in DIR, flushed to disk.
Result<fs::path> write_temp(const fs::path& dir, std::string_view bytes) {
  std::string pattern = (dir / ".fixture-XXXXXX").string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return Err(os_error(errno));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      ::unlink(pattern.c_str());
      return Err(os_error(saved));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
    int saved = errno;
    ::close(fd);
    ::unlink(pattern.c_str());
    return Err(os_error(saved));
  }
  ::close(fd);
  return fs::path(pattern);
}

}  // namespace

void RecorderState::start(std::string recording_name, std::string project) {
  name = std::move(recording_name);
  project_dir = std::move(project);
  steps.clear();
  recording = true;
  last_step_at.reset();
  after_run = false;
}

void record(const RecorderCell& recorder, scenario::Step step) {
  if (!recorder.peek().recording) return;
  const auto now = rt::now();
  recorder.update([&](RecorderState& state) {
    if (state.last_step_at && !state.after_run) {
      auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(now - *state.last_step_at);
      if (pause >= kMinPause) {
        state.steps.push_back(scenario::Sleep{static_cast<uint64_t>(std::min(pause, kMaxPause).count())});
      }
    }
    state.after_run = false;
    const auto* run = std::get_if<scenario::RunWorkflow>(&step);
    std::optional<std::string> run_workflow;
    if (run) run_workflow = run->workflow;
    state.steps.push_back(std::move(step));
    if (run_workflow) {
      scenario::WaitForRun wait;
      wait.workflow = *run_workflow;
      wait.timeout_ms = kRunWaitMs;
      wait.expect_status = "Succeeded";
      state.steps.push_back(std::move(wait));
      state.after_run = true;
    }
    state.last_step_at = now;
  });
}

rt::Task<void> record_upload(std::string container, std::filesystem::path local_file, std::string blob_name,
                             RecorderCell recorder) {
  if (!recorder.peek().recording) co_return;
  std::string project = recorder.peek().project_dir;
  auto job = rt::blocking_result([project, local_file]() { return copy_fixture(project, local_file); });
  // A failed pool job records the uploaded file's own path, like a failed copy.
  auto answer = co_await std::move(job);
  std::string file = std::move(answer).value_or(local_file.string());
  scenario::UploadFile step;
  step.container = std::move(container);
  step.file = std::move(file);
  step.blob_name = std::move(blob_name);
  record(recorder, std::move(step));
}

Result<std::string> copy_fixture(const std::filesystem::path& project, const std::filesystem::path& source) {
  const std::string name = source.filename().string();
  if (!services::detail::is_safe_segment(name) || !text::is_valid_utf8(name)) {
    return Err("unusable file name in '" + source.string() + "'");
  }
  const fs::path dir = project / kFixturesDir;
  if (auto made = services::detail::make_folders(dir); !made) return made.failure();
  std::error_code ec;
  auto bytes = services::detail::read_text(source, kMaxFixtureBytes);
  if (!bytes.ok()) return bytes.failure();

  const auto [stem, ext] = split_name(name);
  for (int n = 1; n <= kMaxCandidates; ++n) {
    const std::string candidate = n == 1 ? name : candidate_name(stem, ext, n);
    const fs::path target = dir / candidate;
    std::string result = kFixturesDir;
    result += '/';
    result += candidate;
    if (fs::exists(fs::symlink_status(target, ec))) {
      auto existing = services::detail::read_text(target, kMaxFixtureBytes);
      if (existing.ok() && *existing == *bytes) return result;
      continue;  // a different (or unreadable) file keeps its name
    }
    // Publish the bytes under the name only if nothing took it meanwhile:
    // link() fails with EEXIST instead of replacing a file.
    auto temp = write_temp(dir, *bytes);
    if (!temp.ok()) return temp.failure();
    int rc = ::link(temp->c_str(), target.c_str());
    int saved = errno;
    ::unlink(temp->c_str());
    if (rc == 0) return result;
    if (saved == EEXIST) {
      --n;  // look at the same name again: someone just wrote it
      continue;
    }
    return Err(os_error(saved));
  }
  return Err("no free fixture name for '" + name + "'");
}

std::string relative_to_project(const std::filesystem::path& project, const std::filesystem::path& path) {
  // Components without the empty one a trailing "/" leaves.
  auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& part : p) {
      if (!part.empty()) out.push_back(part);
    }
    return out;
  };
  const auto base = parts(project);
  const auto full = parts(path);
  if (base.empty() || full.size() < base.size()) return path.string();
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (base[i] != full[i]) return path.string();
  }
  fs::path rest;
  for (std::size_t i = base.size(); i < full.size(); ++i) rest /= full[i];
  return rest.string();
}

}  // namespace services::recorder
