#include "tests/support/free_port.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace peers {
namespace {

// Below the default ephemeral range (32768–60999) and clear of the fixed
// ports the program's services use.
constexpr int kFirstPort = 20000;
constexpr int kLastPort = 32000;
// Shared by every test process on the machine: the reservations live here.
constexpr const char* kLockDir = "/tmp/vek-test-ports";

bool can_bind(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Takes the machine-wide reservation of PORT; the lock is held until this
// process ends (its descriptor is never closed).
bool reserve(int port) {
  const std::string path = std::string(kLockDir) + "/" + std::to_string(port);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;
}

}  // namespace

int free_port() {
  static std::mutex mutex;
  static std::set<int>* given = new std::set<int>();
  std::lock_guard lock(mutex);
  static const bool dir_ready = [] {
    mode_t old = umask(0);
    mkdir(kLockDir, 01777);
    umask(old);
    return true;
  }();
  (void)dir_ready;
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(kFirstPort, kLastPort);
  for (int attempt = 0; attempt < 2000; ++attempt) {
    const int port = pick(random);
    if (given->contains(port) || !reserve(port)) continue;
    given->insert(port);  // reserved for good, usable or not
    if (can_bind(port)) return port;
  }
  throw std::runtime_error("no unused loopback port found");
}

bool port_accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace peers
