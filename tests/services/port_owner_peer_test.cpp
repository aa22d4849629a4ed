// Port ownership against real listeners and the real lsof.
#include "services/port_owner.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/free_port.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;
using namespace services::port_owner;

// python3 -m http.server on PORT with FOLDER as its working folder.
std::unique_ptr<peers::PeerProcess> http_server(const std::filesystem::path& folder, int port) {
  // The -u switch turns off Python's output buffering, so the "Serving HTTP" line comes through at
  // once. The server prints it after binding, which means the port is already listening when this
  // returns. A server that fails to start is recorded as a failure and still returned.
  auto server = std::make_unique<peers::PeerProcess>(peers::PeerProcess::Options{
      {"python3", "-u", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1"}, {}, folder});
  auto ready = server->wait_for_line([](const std::string& l) { return l.find("Serving HTTP") != std::string::npos; },
                                     test_env::kPatience);
  if (!ready) ADD_FAILURE() << "http.server did not start: " << server->output();
  return server;
}

TEST(PortOwnerTest, NobodyListeningGivesNothing) {
  const auto port = static_cast<std::uint16_t>(peers::free_port());
  EXPECT_EQ(owner(port), std::nullopt);
  // The predicate agrees to any owner, so Free can only come from there being nobody to ask about.
  EXPECT_EQ(kill_listener(port, [](const PortOwner&) { return true; }).kind, ClearKind::Free);
}

TEST(PortOwnerTest, OwnerIsTheListenerWithItsFolder) {
  test_env::TempDir folder;
  const int port = peers::free_port();
  auto server = http_server(folder.path(), port);
  auto found = owner(static_cast<std::uint16_t>(port));
  ASSERT_TRUE(found);
  // The reported folder is the resolved one, so the expected path must be resolved too, in case
  // the temporary folder is reached through a link.
  EXPECT_EQ(found->cwd, std::filesystem::canonical(folder.path()).string());
  EXPECT_TRUE(found->same_user);
  EXPECT_NE(found->command.find("http.server"), std::string::npos) << found->command;
  // The rule runs one way: a process in the folder itself counts as inside it, but a process in
  // the parent is not inside "sub".
  EXPECT_TRUE(cwd_inside(folder.path().string())(*found));
  EXPECT_FALSE(cwd_inside((folder.path() / "sub").string())(*found));
  EXPECT_FALSE(runs_program({"http.server"})(*found)) << "a word of the command line is not the program";
  EXPECT_TRUE(runs_program({"python3"})(*found));
}

// One server plays both parts. First the predicate names another folder, so the listener is
// reported as foreign and must still run and hold the port. Then the predicate names its own
// folder, and the port must be free as soon as the call returns.
TEST(PortOwnerTest, OurStaleServiceIsKilledAndAForeignOneSurvives) {
  test_env::TempDir ours, theirs;
  const int port = peers::free_port();
  auto foreign = http_server(theirs.path(), port);
  const auto left = kill_listener(static_cast<std::uint16_t>(port), cwd_inside(ours.path().string()));
  EXPECT_EQ(left.kind, ClearKind::Foreign);
  EXPECT_EQ(left.owner.cwd, std::filesystem::canonical(theirs.path()).string());
  EXPECT_EQ(describe(left.owner), left.owner.cwd);
  EXPECT_FALSE(foreign->exit_status());
  EXPECT_TRUE(owner(static_cast<std::uint16_t>(port)));

  const auto killed = kill_listener(static_cast<std::uint16_t>(port), cwd_inside(theirs.path().string()));
  EXPECT_EQ(killed.kind, ClearKind::Killed);
  EXPECT_EQ(owner(static_cast<std::uint16_t>(port)), std::nullopt);
}

TEST(PortOwnerTest, TheWorkbenchItselfIsNeverKilled) {
  // The listener belongs to the test process itself. The port is left at zero so that the system
  // picks one, and getsockname reads back which.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const auto port = ntohs(addr.sin_port);
  auto found = owner(port);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, static_cast<std::uint32_t>(::getpid()));
  // The predicate would allow the kill, but the owner is the caller. Free here means there was
  // nothing to clear, not that the port can be bound.
  EXPECT_EQ(kill_listener(port, [](const PortOwner&) { return true; }).kind, ClearKind::Free);
  ::close(fd);
}

}  // namespace
