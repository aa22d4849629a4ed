/*
 * Runs the Service Bus emulator as a `docker compose up` child and carries its state from Starting
 * to ready or back to Stopped. handle_start spawns start_task, which writes the compose files,
 * clears the earlier compose run and gives the child its callbacks: line_sink for output,
 * readiness for the watch and point_settings_at_emulator for the step after it. line_sink and
 * readiness share one mount_error flag per start, so a config mount that Docker cannot see ends
 * the port wait early. handle_stop and handle_reset cancel the holder's followers before they
 * touch the containers, and a reset then goes back through handle_start. Disk and compose work
 * runs in rt::blocking_result jobs that the tasks await.
 */
#include "handlers/sb_emulator.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <utility>

#include "handlers/detail/service_child.h"
#include "handlers/detail/text.h"
#include "platform/proc/capture.h"
#include "platform/rt/blocking.h"
#include "platform/rt/net.h"
#include "platform/rt/time.h"
#include "platform/text/unicode.h"
#include "services/sb_check.h"
#include "services/service_record.h"
#include "services/tool_commands.h"

namespace handlers::sb_emulator {
namespace {

namespace fs = std::filesystem;
using detail::contains;
using detail::join;
using namespace std::chrono_literals;
using services::LogLevel;
using services::process::ManagedProcess;
using services::process::OutputLine;
using services::process::ServiceState;
using services::process::SharedProcess;
using services::sb_emulator_config::CollectedQueues;
using services::sb_emulator_config::WrittenFiles;
using services::sb_emulator_config::collect_queues;
using services::sb_emulator_config::kComposeFile;
using services::sb_emulator_config::kConfigFile;
using services::sb_emulator_config::kDefaultConnKey;
using services::sb_emulator_config::kMaxQueues;
using services::sb_emulator_config::masked_connection_string;
using services::sb_emulator_config::patch_local_settings_conn_str;
using services::sb_emulator_config::write_compose_files;

// 480 pauses of 500 ms add up to 240 s, the 4 min that readiness names when it gives up; the time
// spent in the port checks comes on top.
constexpr int kPortAttempts = 480;
constexpr auto kPortPause = 500ms;
// With the default probe_bound of 800 ms, 60 rounds of pause and probe take about 60 × 1.8 s = 108
// s at most.
constexpr int kBrokerAttempts = 60;
constexpr auto kBrokerPause = 1s;
constexpr auto kResetPause = 2s;
constexpr const char* kComposeMissing =
    "❌ `docker compose` is missing — this Docker has no Compose plugin. Install Docker Compose v2 (the "
    "docker-compose-plugin package, or Docker Desktop), then start the emulator again.";

// The single settings object, built on first use. The tasks copy it before their first co_await,
// so a later set_emulator_settings reaches the next start, stop or reset and not one already under
// way.
EmulatorSettings& settings_slot() {
  static EmulatorSettings settings;
  return settings;
}

std::string compose_path_text(const fs::path& work) { return text::lossy_utf8((work / kComposeFile).string()); }

proc::Command docker(std::vector<std::string> args, const EmulatorSettings& s) {
  return s.tool_roots ? services::runtime_manager::docker_cmd(std::move(args), *s.tool_roots)
                      : services::runtime_manager::docker_cmd(std::move(args));
}

// Runs one `docker compose … down` on the pool and waits: what it printed
// (empty when it could not run).
rt::Task<std::string> compose_down(std::vector<std::string> args, EmulatorSettings s) {
  // The lambda is mutable because it moves its own args out; args and s are captured by value, as
  // the job runs on another thread.
  auto job = rt::blocking_result([args = std::move(args), s]() mutable {
    auto captured = proc::run_capture(docker(std::move(args), s), s.compose_bound);
    // Both streams are joined because compose_missing searches the text for Docker's complaint
    // wherever it was printed.
    return captured ? captured->out + captured->err : std::string();
  });
  auto answer = co_await std::move(job);
  // A failed job gives the same empty text as a command that could not run.
  co_return std::move(answer).value_or({});
}

// Docker's own words when it has no compose plugin: `compose` is not a
// command it knows, so it reads "-f" as one of its own flags.
bool compose_missing(std::string_view output) {
  // Empty output matches nothing, so a Docker that could not run at all passes this test and the
  // start goes on to `up`, where the failure is reported.
  return contains(output, "unknown shorthand flag: 'f' in -f") || contains(output, "'compose' is not a docker command") ||
         contains(output, "unknown command: docker compose");
}

rt::Task<bool> compose_file_exists(fs::path work) {
  auto job = rt::blocking_result([work] {
    std::error_code ec;
    // The error_code overload does not throw; a file system error counts as no file, and the
    // callers then skip `compose down`.
    return fs::exists(work / kComposeFile, ec);
  });
  auto answer = co_await std::move(job);
  co_return std::move(answer).value_or(false);
}

// The queue named after "source(address:/" up to the next "," (else ")").
std::string session_queue(std::string_view line) {
  constexpr std::string_view kSource = "source(address:/";
  const auto at = line.find(kSource);
  if (at == std::string_view::npos) return "(unknown queue)";
  const std::string_view rest = line.substr(at + kSource.size());
  // "source(address:/orders,filter:x)" and "source(address:/orders)" both give "orders"; with
  // neither "," nor ")" after the name, the line may be cut off and the name is not trusted.
  auto end = rest.find(',');
  if (end == std::string_view::npos) end = rest.find(')');
  if (end == std::string_view::npos) return "(unknown queue)";
  return std::string(rest.substr(0, end));
}

// The emulator's report that its config mount is empty, whatever else the
// line holds.
bool is_mount_line(std::string_view line) {
  return contains(line, "ConfigFiles/Config.json") && contains(line, "was not found");
}

// Appends TEXT and tells the deduper how many old entries the cap pushed out. With a cap of 3 and
// a full list, feed recorded position 3; the append drops one entry, and the position becomes 2,
// the index where the new line really is.
void append_line(LinesCell lines, EmuLineDeduper& deduper, std::string text) {
  lines.update([&](services::LineList& list) {
    const std::uint64_t before = list.dropped;
    list.append(std::move(text), services::kServiceLinesCap);
    entries_dropped(deduper, static_cast<std::size_t>(list.dropped - before));
  });
}

// The line handler of one start: lines into the emulator's list with repeats
// folded, and the config mount that Docker cannot see explained once.
std::function<void(OutputLine)> line_sink(LinesCell lines, utils::Pusher push,
                                          std::shared_ptr<std::atomic<bool>> mount_error, fs::path work) {
  // Shared, because a std::function may be copied and the copies must fold into the same memory.
  auto deduper = std::make_shared<EmuLineDeduper>();
  return [lines, push = std::move(push), mount_error = std::move(mount_error),
          folder = text::lossy_utf8(work.string()), deduper](OutputLine line) {
    const std::string text(text::trim_white_space(line.text));
    if (text.empty()) return;
    // exchange makes the explanation appear once per start, and the flag it sets also stops
    // readiness. The line itself still goes on to the list below.
    if (is_mount_line(text) && !mount_error->exchange(true)) {
      push("❌ The emulator's config mount is empty — Docker cannot see " + folder +
               ". Docker Desktop: add the folder under Settings → Resources → File sharing. Colima/Lima/Rancher: "
               "restart the VM with that path mounted, e.g. `colima start --mount " +
               folder + ":w`.",
           LogLevel::Error);
    }
    // The current length is the index the line gets if it is appended, which feed remembers for
    // folding later repeats.
    const auto length = static_cast<std::int64_t>(lines.peek().size());
    FeedResult fed = feed(*deduper, text, length);
    if (auto* append = std::get_if<AppendLine>(&fed)) {
      append_line(lines, *deduper, std::move(append->text));
      return;
    }
    auto& replace = std::get<ReplaceLine>(fed);
    // The list is shared with other holders of the cell and may have become shorter since the
    // position was recorded, so the index is checked before it is used on the vector.
    if (replace.position < 0 || replace.position >= static_cast<std::int64_t>(lines.peek().size())) return;
    lines.update([&](services::LineList& list) {
      list.lines[static_cast<std::size_t>(replace.position)] = std::move(replace.text);
    });
  };
}

// The AMQP port, then the broker: true once the broker accepts a connection,
// false (said why, unless the mount line already did) when they never do.
rt::Task<bool> readiness(utils::Console log, std::shared_ptr<std::atomic<bool>> mount_error, EmulatorSettings s,
                         int amqp_port) {
  const utils::Pusher push = utils::make_push(log);
  bool port_open = false;
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    co_await rt::sleep(kPortPause);
    // Without its config the emulator will not come up, so waiting on is pointless; port_open
    // stays false and the broker phase is skipped.
    if (mount_error->load()) break;
    if (co_await detail::port_accepts(amqp_port)) {
      port_open = true;
      break;
    }
  }
  bool ready = false;
  // An open port shows only that something accepts TCP connections, which Docker's port forwarding
  // can do before the broker inside the container is listening. Hence the second phase, which
  // probes AMQP itself.
  if (port_open) {
    push("⏳ Port open — waiting for AMQP broker…", LogLevel::Info);
    services::sb_amqp::AmqpOptions options;
    options.port = amqp_port;
    options.probe_bound = s.probe_bound;
    for (int attempt = 0; attempt < kBrokerAttempts && !ready; ++attempt) {
      co_await rt::sleep(kBrokerPause);
      ready = co_await services::sb_amqp::probe_amqp("localhost", options);
    }
  }
  // When the mount line was seen, line_sink has already told the user the cause, and a time-out
  // message would only hide it.
  if (!ready && !mount_error->load()) {
    push("⚠ SB emulator didn't bind in 4 min — see Service Bus tab for errors.", LogLevel::Error);
  }
  co_return ready;
}

// Once Running: the project's connection setting is pointed at the emulator.
rt::Task<void> point_settings_at_emulator(utils::Console log, fs::path project, int amqp_port) {
  const utils::Pusher push = utils::make_push(log);
  push("Service Bus emulator ready — AMQP :" + std::to_string(amqp_port) + " (see Service Bus tab for logs)",
       LogLevel::Ok);

  struct Patched {
    Result<bool> result = false;
    std::string key = kDefaultConnKey;
  };
  auto job = rt::blocking_result([project] {
    Patched p;
    p.result = patch_local_settings_conn_str(project, &p.key);
    return p;
  });
  auto ran = co_await std::move(job);
  // A job that failed is turned into a failed patch with the default key, so both kinds of failure
  // take the same warning path below.
  Patched patched = ran ? std::move(*ran) : Patched{ran.failure()};
  if (!patched.result.ok()) {
    push("⚠ Could not update local.settings.json: " + patched.result.error() + " — set manually: " +
             masked_connection_string(),
         LogLevel::Warn);
  } else if (*patched.result) {
    push("✅ local.settings.json updated — " + patched.key + " set to emulator.", LogLevel::Ok);
  } else {
    push("ℹ " + patched.key + " already set — emulator conn str: " + masked_connection_string(), LogLevel::Info);
  }
}

// The stop of HOLDER's emulator another window asks for, while it is held.
rt::Task<void> stop_held(services::LocalEndpoints endpoints, StateCell state, std::weak_ptr<ManagedProcess> holder,
                         utils::Console log) {
  // The callback that leads here keeps only a weak pointer, so it does not keep the holder alive;
  // the lock holds it for as long as the stop runs.
  if (auto process = holder.lock()) {
    co_await handle_stop(std::move(endpoints), std::move(state), std::move(process), std::move(log));
  }
}

struct Prepared {
  CollectedQueues collected;
  // Starts as an error, so a Prepared that was not filled cannot pass for written files.
  Result<WrittenFiles> written = Err("task panicked");
};

// HOLDER is weak because this task is itself a follower of the holder: a strong pointer kept
// across the awaits would make the two keep each other alive.
rt::Task<void> start_task(services::LocalEndpoints endpoints, StateCell state, std::weak_ptr<ManagedProcess> holder,
                          utils::Console log, LinesCell lines, fs::path project) {
  const utils::Pusher push = utils::make_push(log);
  const EmulatorSettings s = emulator_settings();
  const fs::path work = endpoints.sb_emulator_dir;
  const int port = endpoints.sb_port;
  // Another window's emulator serves this one too: its containers are not
  // taken down for a fresh start.
  if (services::service_record::started_elsewhere(port, text::lossy_utf8(project.string()))) {
    detail::use_running(port, "Service Bus emulator", text::lossy_utf8(project.string()), holder, state, log);
    co_return;
  }

  // Queue detection and file writing both touch the disk, so they share one job, which works on
  // copies of its inputs.
  auto job = rt::blocking_result([project, work, former = s.former, port] {
    Prepared p;
    p.collected = collect_queues(services::sb_check::detect_sb_queues(project.string()).second);
    p.written = write_compose_files(p.collected.queues, work, former, port);
    return p;
  });
  auto ran = co_await std::move(job);
  Prepared prepared;
  if (ran) {
    prepared = std::move(*ran);
  } else {
    prepared.written = ran.failure();
  }
  // Pushed before the result is checked, so the queue warnings are shown even when writing the
  // files failed.
  for (auto& warning : prepared.collected.warnings) push(std::move(warning), LogLevel::Warn);
  if (!prepared.written.ok()) {
    // handle_start has already set Starting; an early end has to put the state back, or it would
    // stay there with no child.
    state.set(ServiceState::Stopped);
    push("❌ Could not write compose files: " + prepared.written.error(), LogLevel::Error);
    co_return;
  }
  const WrittenFiles& written = *prepared.written;
  if (!written.dropped.empty()) {
    push("⚠ Config.json held more than " + std::to_string(kMaxQueues) +
             " queues (the emulator's hard limit) — dropped " + std::to_string(written.dropped.size()) +
             " carried over from previous runs: " + join(written.dropped, ", ") +
             ". Workflow-detected queues were kept. Use the emulator reset to clear the accumulated list.",
         LogLevel::Warn);
  }
  push("✅ Config.json written to " + text::lossy_utf8(written.work_dir.string()) +
           " (namespace: sbemulatorns, logging: Console)",
       LogLevel::Info);
  if (!prepared.collected.queues.empty()) {
    std::vector<std::string> names;
    for (const auto& q : prepared.collected.queues) names.push_back(q.requires_session ? q.name + " (session)" : q.name);
    push("Pre-creating queues: " + join(names, ", "), LogLevel::Info);
  }

  const std::string compose = compose_path_text(work);
  // The output is read for a missing compose plugin only. Other failures of this clean-up do not
  // end the start, since there may be nothing to take down.
  const std::string cleaned = co_await compose_down(services::tool_commands::compose_clean_down_args(compose), s);
  if (compose_missing(cleaned)) {
    state.set(ServiceState::Stopped);
    push(kComposeMissing, LogLevel::Error);
    co_return;
  }
  // Waits for a child that an earlier start left in the holder, as handle_start lets that child's
  // follower finish reaping it.
  co_await detail::until_released(holder, s.stop_grace);
  push("$ docker compose -f " + compose + " up", LogLevel::Info);

  // The holder may have gone away during the awaits above; then nobody is left to own a child.
  auto process = holder.lock();
  if (!process) co_return;
  const proc::Command up = docker(services::tool_commands::compose_up_args(compose), s);
  // A fresh flag for each start, so a mount failure seen by an earlier one does not cut this watch
  // short. line_sink sets it and readiness reads it.
  auto mount_error = std::make_shared<std::atomic<bool>>(false);
  detail::ServiceChild child;
  child.service = "Service Bus emulator";
  // argv holds the program first and its arguments after it, while ServiceChild takes the two
  // apart.
  child.program = up.argv[0];
  child.args.assign(up.argv.begin() + 1, up.argv.end());
  child.refused = [](const std::string& why) {
    return "Service Bus emulator error: " + why + " — is Docker installed and running?";
  };
  child.on_line = line_sink(lines, push, mount_error, work);
  child.ready = [log, mount_error, s, port] { return readiness(log, mount_error, s, port); };
  child.on_ready = [log, project, port] { return point_settings_at_emulator(log, project, port); };
  // A failed `up` (no daemon, no compose plugin) is the start's failure.
  child.start_failure_level = LogLevel::Error;
  child.stop_grace = s.stop_grace;
  child.keep_line = is_mount_line;
  child.port = port;
  child.project = text::lossy_utf8(project.string());
  child.stop = [endpoints, state, holder, log] { return stop_held(endpoints, state, holder, log); };
  // The hook below is set only once the child has started, so a refused start leaves no `compose
  // down` behind.
  if (!detail::start_service_child(state, process, log, std::move(child))) co_return;
  // Closing the window or ending the program takes the containers down as
  // Stop does, before the `up` process is stopped.
  process->set_before_end([compose, s] {
    (void)proc::run_capture(docker(services::tool_commands::compose_down_args(compose, false), s), s.exit_down_bound);
  });
}

}  // namespace

const EmulatorSettings& emulator_settings() { return settings_slot(); }
void set_emulator_settings(EmulatorSettings settings) { settings_slot() = std::move(settings); }

std::string normalise_emulator_line(std::string_view line) {
  // Needs the session filter and one of the two time-out phrases; other errors that mention a
  // session filter are shown unchanged.
  if (contains(line, "com.microsoft:session-filter:") &&
      (contains(line, "did not complete within the allotted timeout") || contains(line, "com.microsoft:timeout"))) {
    // The short text has no timestamp or other varying detail, so repeated time-outs of one queue
    // become equal and feed folds them into one entry.
    return "ℹ " + session_queue(line) + ": idle — waiting for session-tagged message (normal)";
  }
  if (contains(line, "TenantCache") && contains(line, "PlatformNotSupportedException")) {
    return "ℹ TenantCache refresh skipped on this platform (harmless)";
  }
  return std::string(line);
}

// Compares the normalised text. "ready" arriving three times at position 4 gives an append, then a
// replacement of entry 4 by "ready  (×2)", then by "ready  (×3)"; the count is repeats + 1 because
// the first showing is not a repeat. last keeps the text without the count, or the next repeat
// would not match.
FeedResult feed(EmuLineDeduper& deduper, std::string_view line, std::int64_t position) {
  std::string text = normalise_emulator_line(line);
  // Once the entry has been dropped from the list its position is -1, and a repeat is appended as
  // a new line with a new count.
  if (deduper.last && *deduper.last == text && deduper.position >= 0) {
    ++deduper.repeats;
    return ReplaceLine{deduper.position, text + "  (×" + std::to_string(deduper.repeats + 1) + ")"};
  }
  deduper.last = text;
  deduper.position = position;
  deduper.repeats = 0;
  return AppendLine{std::move(text)};
}

void entries_dropped(EmuLineDeduper& deduper, std::size_t removed) {
  if (deduper.position < 0) return;
  // With position 2, dropping 2 entries gives 0, still valid as the oldest entry; dropping 5 gives
  // -3, which means the entry itself is gone and is stored as -1.
  deduper.position -= static_cast<std::int64_t>(removed);
  if (deduper.position < 0) deduper.position = -1;
}

proc::Command docker_compose_cmd(std::vector<std::string> args) {
  // {"ps"} becomes {"compose", "ps"}.
  args.insert(args.begin(), "compose");
  return docker(std::move(args), emulator_settings());
}

// Sets Starting at once, before the spawned task has run. The task belongs to the holder's
// followers, which is how a later stop or reset can cancel it.
void handle_start(const services::LocalEndpoints& endpoints, StateCell state, SharedProcess process,
                  utils::Console log, LinesCell lines, fs::path project) {
  state.set(ServiceState::Starting);
  // An earlier start's tasks give way to this one; the follower of a child
  // still held (one that gave up and is stopping) stays to reap it.
  if (!process->holds()) process->followers().cancel();
  process->followers().spawn(
      start_task(endpoints, std::move(state), process, std::move(log), std::move(lines), std::move(project)));
}

rt::Task<void> handle_stop(services::LocalEndpoints endpoints, StateCell state, SharedProcess process,
                           utils::Console log) {
  const utils::Pusher push = utils::make_push(log);
  const EmulatorSettings s = emulator_settings();
  const fs::path work = endpoints.sb_emulator_dir;
  // Comes first, so the readiness watch and the line pump cannot write a state or a console line
  // while the emulator is being taken down.
  process->followers().cancel();
  if (co_await compose_file_exists(work)) {
    // The containers belong to the Docker daemon and not to the `up` process, so ending the child
    // alone would not be sure to remove them. The false keeps the volumes; handle_reset passes
    // true.
    co_await compose_down(services::tool_commands::compose_down_args(compose_path_text(work), false), s);
  }
  auto stopped = co_await process->stop(s.stop_grace);
  if (stopped.ok()) {
    state.set(ServiceState::Stopped);
    push("Service Bus emulator stopped.", LogLevel::Warn);
  } else {
    push("Error stopping SB emulator: " + stopped.error(), LogLevel::Error);
  }
}

rt::Task<void> handle_reset(services::LocalEndpoints endpoints, StateCell state, SharedProcess process,
                            utils::Console log, LinesCell lines, fs::path project) {
  const utils::Pusher push = utils::make_push(log);
  const EmulatorSettings s = emulator_settings();
  const fs::path work = endpoints.sb_emulator_dir;
  push("⟳ Resetting SB Emulator — stopping containers and wiping state…", LogLevel::Warn);
  process->followers().cancel();
  if (co_await compose_file_exists(work)) {
    co_await compose_down(services::tool_commands::compose_down_args(compose_path_text(work), true), s);
  }
  (void)co_await process->stop(s.stop_grace);
  // Set whatever the stop returned, unlike in handle_stop. A child still held is waited for by the
  // start_task that follows.
  state.set(ServiceState::Stopped);

  struct Removed {
    bool existed = false;
    std::string error;
  };
  auto job = rt::blocking_result([config = work / kConfigFile] {
    Removed r;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing and is removed
    // as well.
    r.existed = fs::exists(fs::symlink_status(config, ec));
    // remove returns false with a clear error code when the file vanished after the check; that
    // counts as removed.
    if (r.existed && !fs::remove(config, ec) && ec) r.error = ec.message();
    return r;
  });
  auto ran = co_await std::move(job);
  // A failed job is reported as an existing file with an error, so that the warning below is
  // printed instead of nothing.
  const Removed removed = ran ? std::move(*ran) : Removed{true, ran.error()};
  if (removed.existed) {
    if (removed.error.empty()) {
      push("🗑 Config.json removed — will be regenerated with correct settings.", LogLevel::Ok);
    } else {
      push("⚠ Could not remove Config.json: " + removed.error, LogLevel::Warn);
    }
  }
  co_await rt::sleep(kResetPause);
  push("✅ Reset complete — restarting SB Emulator…", LogLevel::Ok);
  // Returns as soon as the start task is spawned, so the reset is over while the emulator is still
  // Starting.
  handle_start(endpoints, std::move(state), std::move(process), std::move(log), std::move(lines), std::move(project));
}

}  // namespace handlers::sb_emulator
