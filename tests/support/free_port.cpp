#include "tests/support/free_port.h"

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace peers {
namespace {

int bind_any_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int saved = errno;
    close(fd);
    throw std::runtime_error(std::string("bind 127.0.0.1:0: ") + std::strerror(saved));
  }
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

int free_port() {
  static std::mutex mutex;
  static std::set<int>* given = new std::set<int>();
  std::lock_guard lock(mutex);
  for (int attempt = 0; attempt < 64; ++attempt) {
    int port = bind_any_port();
    if (given->insert(port).second) return port;
  }
  throw std::runtime_error("no unused loopback port found");
}

}  // namespace peers
