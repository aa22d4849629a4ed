/*
 * Checks certificate verification with a throwaway self-signed certificate and one client that
 * sends the same request three times: verified, unverified, then verified again. The order
 * matters, as the last request shows that switching verification off did not stick.
 */
#include "platform/http/client.h"

#include <gtest/gtest.h>

#include "platform/http/server.h"
#include "platform/proc/capture.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;

TEST(ClientTls, VerifiesPeersUnlessToldNotTo) {
  test_env::TempDir dir;
  http::TlsFiles files{dir.path() / "cert.pem", dir.path() / "key.pem"};
  auto made = proc::run_capture(
      {.argv = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", files.private_key.string(), "-out",
                files.certificate.string()}}, test_env::kPatience);
  ASSERT_TRUE(made.ok()) << made.error();
  ASSERT_EQ(made->exit_code, 0) << made->err;

  http::Server server([](const http::ServerRequest& req) { return http::ServerResponse{200, {}, "secure " + req.path}; }, files);
  auto port = server.start();
  ASSERT_TRUE(port.ok()) << port.error();
  std::string url = "https://127.0.0.1:" + std::to_string(*port) + "/hello";

  http::Client client;
  auto refused = client.send({.url = url});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("self-signed certificate"), std::string::npos) << refused.error();

  auto accepted = client.send({.url = url, .verify_tls = false});
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  EXPECT_EQ(accepted->body, "secure /hello");

  // The exception is per request: the next verified one fails again.
  EXPECT_FALSE(client.send({.url = url}).ok());
}

}  // namespace
