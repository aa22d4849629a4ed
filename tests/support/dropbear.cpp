/*
 * Runs dropbear as a child in the foreground and takes its "Not backgrounding" line as the sign
 * that it is up. The key file goes in by path, so make_key comes first.
 */
#include "tests/support/dropbear.h"

#include <stdexcept>

#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"

namespace peers {

using namespace std::chrono_literals;

Dropbear::Dropbear(int port, const std::filesystem::path& key) {
  PeerProcess::Options options;
  options.argv = {"/usr/sbin/dropbear", "-F", "-E", "-s", "-p", "127.0.0.1:" + std::to_string(port), "-r",
                  key.string()};
  process_ = std::make_unique<PeerProcess>(std::move(options));
  const bool up = process_->wait_for_line(
      [](const std::string& line) { return line.find("Not backgrounding") != std::string::npos; },
      test_env::kPatience).has_value();
  if (!up) throw std::runtime_error("dropbear did not start:\n" + process_->output());
}

// Defined here, where PeerProcess is complete, because unique_ptr needs the full type to delete
// it.
Dropbear::~Dropbear() = default;

std::filesystem::path Dropbear::make_key(const test_env::TempDir& dir, const char* name) {
  const auto path = dir.path() / name;
  PeerProcess gen({{"/usr/bin/dropbearkey", "-t", "ed25519", "-f", path.string()}, {}, {}});
  // No line matches, so this is purely a bounded wait on the generator.
  gen.wait_for_line([](const std::string&) { return false; }, test_env::kPatience);
  return path;
}

}  // namespace peers
