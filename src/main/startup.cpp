/*
 * Prepares the process before its first window: it extends PATH, routes faults into the crash log
 * and builds the icon and window settings. Ordinary code logs through append_crash_record, which
 * may allocate; the signal path uses write_signal_record, which produces the same line layout in a
 * stack buffer. Both routes meet in g_faulted, which keeps the abort that follows a recorded
 * terminate from being logged twice. install_fault_handler has to fill the log path and UTC offset
 * before it registers the signal handler that reads them.
 */
#include "main/startup.h"
#include "utils/app_info.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <set>

#include "platform/rt/scope.h"
#include "platform/text/time.h"
#include "platform/text/unicode.h"
#include "services/runtime_manager.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// State the signal handler reads: filled once at install, never freed.
char g_log_path[4096];
// localtime_r is not async-signal-safe, so the handler adds this number to time() instead of
// converting the time itself.
long g_utc_offset = 0;  // seconds east of UTC at install time
volatile sig_atomic_t g_faulted = 0;

// Writes N as decimal with at least WIDTH digits into OUT; returns the end.
char* put_number(char* out, long n, int width) {
  // Digits come out lowest first, so they are stored reversed, padded at the far end and then
  // copied backwards: 7 with width 2 is stored as '7', '0' and written as "07".
  char digits[24];
  int len = 0;
  bool negative = n < 0;
  unsigned long u = negative ? static_cast<unsigned long>(-n) : static_cast<unsigned long>(n);
  do {
    digits[len++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (len < width) digits[len++] = '0';
  if (negative) *out++ = '-';
  while (len > 0) *out++ = digits[--len];
  return out;
}

char* put_text(char* out, const char* end, const char* text) {
  while (*text && out < end) *out++ = *text++;
  return out;
}

// The record for a fatal signal, built without allocation or locale calls:
// the local time comes from the offset captured at install.
void write_signal_record(int sig) {
  char buf[256];
  char* p = buf;
  // Two bytes are held back because put_text may fill everything up to end, and the newline still
  // has to fit after it.
  const char* end = buf + sizeof buf - 2;
  long t = static_cast<long>(::time(nullptr)) + g_utc_offset;
  long days = t / 86400, secs = t % 86400;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 gives
  // day 0 and -1 seconds, corrected here to day -1 and 86399 seconds.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  long z = days + 719468;
  // An era is 400 years, or 146097 days. The adjustment for negative z makes the division round
  // down, which keeps doe within 0 to 146096.
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long y = yoe + era * 400;
  // Years are counted from 1 March here, so the leap day falls last. For day 0, doe is 135080 and
  // yoe 369, which gives y 1969, doy 306, mp 10, d 1 and m 1.
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  long d = doy - (153 * mp + 2) / 5 + 1;
  long m = mp < 10 ? mp + 3 : mp - 9;
  // January and February still carry the number of the year that began the March before, so day 0
  // moves from 1969 to 1970.
  if (m <= 2) ++y;
  *p++ = '[';
  p = put_number(p, y, 4);
  *p++ = '-';
  p = put_number(p, m, 2);
  *p++ = '-';
  p = put_number(p, d, 2);
  *p++ = ' ';
  p = put_number(p, secs / 3600, 2);
  *p++ = ':';
  p = put_number(p, secs / 60 % 60, 2);
  *p++ = ':';
  p = put_number(p, secs % 60, 2);
  p = put_text(p, end, "] PANIC: panicked at signal ");
  p = put_number(p, sig, 1);
  const char* name = sig == SIGSEGV ? " (SIGSEGV)" : sig == SIGBUS ? " (SIGBUS)" : sig == SIGFPE ? " (SIGFPE)"
                   : sig == SIGILL  ? " (SIGILL)"  : sig == SIGABRT ? " (SIGABRT)" : "";
  p = put_text(p, end, name);
  *p++ = '\n';
  int fd = ::open(g_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, buf, static_cast<size_t>(p - buf));
  (void)ignored;
  ::close(fd);
}

// Ends the process as SIG's default action would, whoever called us: the
// web engine installs its own handler for SIGSEGV and SIGBUS after ours and
// chains to it, so the disposition may not be ours, and a plain raise()
// would only return into that chain (and a real fault would then repeat).
[[noreturn]] void die_by_default_action(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // If the signal were still blocked, raise() would leave it pending and control would reach
  // _exit, ending the process with a status code instead of by the signal.
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  // Only reached when the signal's default is not to end the process.
  ::_exit(128 + sig);
}

void on_fatal_signal(int sig) {
  // An abort after our own terminate record needs no second record.
  if (!g_faulted) {
    // Set before the record is written, so a different fatal signal raised while writing it skips
    // straight to ending the process.
    g_faulted = 1;
    write_signal_record(sig);
  }
  die_by_default_action(sig);
}

void on_terminate() {
  std::string message = "terminate called without an active exception";
  // There is no current exception when terminate was called directly, for example by destroying a
  // joinable std::thread; the default message then stands.
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      message = ex.what();
    } catch (...) {
      message = "unknown exception";
    }
  }
  // Must come before abort(): if SIGABRT still reaches on_fatal_signal, the flag stops a second
  // record.
  g_faulted = 1;
  const pid_t tid = ::gettid();
  // On Linux the main thread's id equals the process id.
  std::string where = tid == ::getpid() ? "main thread" : "thread " + std::to_string(tid);
  append_crash_record(g_log_path, "PANIC: " + panic_report(where, message));
  ::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace

// The old value is kept character for character; trimming serves the comparison only. With
// "/usr/bin: /bin" and the extras /bin and /opt/x, the result is "/opt/x:/usr/bin: /bin".
std::optional<std::string> extended_path(std::optional<std::string_view> old_path,
                                         const std::vector<fs::path>& extra) {
  const std::string_view old = old_path.value_or("");
  std::set<std::string, std::less<>> present;
  // The last piece has no colon after it, so colon becomes old.size() and start then passes it,
  // which ends the loop. An empty value yields one empty piece, which is dropped.
  for (size_t start = 0; start <= old.size();) {
    size_t colon = old.find(':', start);
    if (colon == std::string_view::npos) colon = old.size();
    auto piece = trim(old.substr(start, colon - start));
    if (!piece.empty()) present.emplace(piece);
    start = colon + 1;
  }
  std::string added;
  for (const auto& dir : extra) {
    std::string text = text::lossy_utf8(dir.native());
    if (present.contains(text)) continue;
    // Also catches a folder listed twice among the extras.
    present.insert(text);
    if (!added.empty()) added += ':';
    added += text;
  }
  if (added.empty()) return std::nullopt;
  // No colon is added after the extras when the old value is empty, since an empty PATH entry
  // means the current directory.
  if (!old.empty()) {
    added += ':';
    added += old;
  }
  return added;
}

void refresh_unix_path() {
  const char* raw = std::getenv("PATH");
  std::optional<std::string_view> old;
  if (raw && text::is_valid_utf8(raw)) old = raw;
  if (auto value = extended_path(old, services::runtime_manager::unix_extra_dirs())) {
    ::setenv("PATH", value->c_str(), 1);
  }
}

void append_crash_record(const fs::path& log, std::string_view text) {
  std::string record = "[" + text::format_local(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S") + "] ";
  record.append(text);
  record += '\n';
  // O_APPEND places each record at the file's current end, so records from other threads or from
  // the signal path are not overwritten.
  int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, record.data(), record.size());
  (void)ignored;
  ::close(fd);
}

std::string panic_report(std::string_view where, std::string_view message) {
  std::string out = "panicked at ";
  out.append(where);
  if (!message.empty()) {
    out += ":\n";
    out.append(message);
  }
  return out;
}

void install_fault_handler(const fs::path& crash_log) {
  std::snprintf(g_log_path, sizeof g_log_path, "%s", crash_log.c_str());
  std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  g_utc_offset = local.tm_gmtoff;

  // The hook keeps its own copy of the path because it can run long after this call has returned.
  rt::set_panic_hook([log = crash_log](const rt::PanicInfo& info) {
    append_crash_record(log, "PANIC: " + panic_report(info.where, info.message));
  });
  std::set_terminate(on_terminate);
  struct sigaction sa {};
  sa.sa_handler = on_fatal_signal;
  // SA_RESETHAND restores the default action on entry and SA_NODEFER leaves the signal unblocked,
  // so the same fault inside the handler ends the process instead of recursing.
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
}

web::RgbaImage window_icon() {
  web::RgbaImage image{64, 64, std::vector<std::uint8_t>(64 * 64 * 4)};
  auto hyp = [](float a, float b) { return std::sqrt(a * a + b * b); };
  const float diag_len = hyp(16.0f, 14.08f);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      bool white = hyp(fx - 16, fy - 32) < 6.4f || hyp(fx - 48, fy - 32) < 6.4f ||
                   hyp(fx - 32, fy - 17.92f) < 5.12f || (y >= 31 && y <= 33 && x >= 17 && x <= 47);
      if (!white) {
        // t is the pixel's position along the line from node (16, 32) to node (32, 17.92), 0 at
        // the first and 1 at the second. Pixel (24, 25) gives 226.56 / 454.25, about 0.5. The
        // limits on t leave the ends to the nodes, and the distance test sets the thickness.
        float t = ((fx - 16) * 16 - (fy - 32) * 14.08f) / (diag_len * diag_len);
        white = t >= 0.15f && t <= 0.85f && hyp(fx - (16 + 16 * t), fy - 32 + 14.08f * t) < 1.6f;
      }
      std::uint8_t* px = &image.pixels[(static_cast<size_t>(y) * 64 + static_cast<size_t>(x)) * 4];
      if (white) {
        px[0] = px[1] = px[2] = 255;
      } else {
        // s grows from 0 at the top left to about 0.98 at the bottom right, taking green from 120
        // down to about 90.
        const float s = (fx + fy) / 128.0f;
        auto channel = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); };
        px[0] = channel(20 * s);
        px[1] = channel(120 - 30 * s);
        px[2] = channel(212 - 40 * s);
      }
      const float dx = fx - 31.5f, dy = fy - 31.5f;
      // The centre 31.5 lies between the two middle pixels and 1024 is 32 squared: corner (0, 0)
      // gives 1984.5 and is transparent, while (0, 31) gives 992.5 and is opaque.
      px[3] = dx * dx + dy * dy > 1024.0f ? 0 : 255;
    }
  }
  return image;
}

// main takes data_dir from the result to create the web app, and open_window_with takes the window
// part for each window it opens.
WindowSetup window_config(fs::path dir) {
  WindowSetup setup;
  setup.window.title = std::string(utils::kWindowTitle);
  setup.window.width = 1280;
  setup.window.height = 820;
  setup.window.icon = window_icon();
  setup.data_dir = std::move(dir);
  return setup;
}

}  // namespace shell
