/*
 * Starts the Azurite storage emulator and talks to its blob service over HTTP on the loopback
 * address, checking that a correct account key is accepted, that a wrong one is denied, and that
 * stopping leaves neither open ports nor processes. Requests go through signed_request, which
 * decodes the Base64 key, signs the request text with HMAC-SHA256 and encodes the result with the
 * two helpers above it. In the first test the order matters: ports and pid are collected while the
 * emulator runs, because the final checks probe them after the stop.
 */
#include "tests/support/azurite.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

namespace {

std::string base64(const unsigned char* data, size_t size) {
  // Every three input bytes, or a remainder of them, become four characters: 32 bytes give 4 * 11
  // = 44. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((size + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(size_t(n));
  return out;
}

std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // EVP_DecodeBlock counts padding as decoded zero bytes, so one byte is cut per "=": 44
  // characters with one "=" decode to 33 bytes, of which 32 are kept. TEXT has to be well-formed
  // Base64.
  size_t padding = text.size() >= 2 ? (text[text.size() - 1] == '=') + (text[text.size() - 2] == '=') : 0;
  out.resize(size_t(n) - padding);
  return out;
}

// A Shared Key signed blob request, the way storage clients authenticate.
httplib::Result signed_request(const peers::Azurite& azurite, const std::string& key, const std::string& method,
                               const std::string& path, const std::string& query_key,
                               const std::string& query_value) {
  char date[64];
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // The same text is signed and sent as x-ms-date, because the server rebuilds the signed string
  // from the headers it receives.
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  const std::string version = "2021-08-06";
  // Content-Encoding, -Language, -Length, -MD5, -Type, Date, If-*, Range; only
  // the type is sent (cpp-httplib adds it to a PUT).
  const std::string type = method == "PUT" ? "application/octet-stream" : "";
  // The five newlines end the method line and stand for four empty headers; the six after the type
  // stand for Date, the four If-* headers and Range. The x-ms- headers follow in alphabetical
  // order. PATH already begins with the account, so the account appears twice in the signed
  // resource.
  std::string to_sign = method + "\n\n\n\n\n" + type + "\n" + std::string(6, '\n') + "x-ms-date:" + date + "\nx-ms-version:" + version +
                        "\n/" + azurite.account() + path + "\n" + query_key + ":" + query_value;
  std::string secret = unbase64(key);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(to_sign.data()), to_sign.size(), mac, &mac_size);
  httplib::Headers headers = {
      {"x-ms-date", date},
      {"x-ms-version", version},
      {"Authorization", "SharedKey " + azurite.account() + ":" + base64(mac, mac_size)},
  };
  httplib::Client client("127.0.0.1", azurite.blob_port());
  client.set_read_timeout(30, 0);
  // The one query parameter is signed and sent as the same plain text, so pass names and values
  // that need no URL encoding.
  std::string target = path + "?" + query_key + "=" + query_value;
  if (method == "PUT") return client.Put(target.c_str(), headers, "", type.c_str());
  return client.Get(target.c_str(), headers);
}

bool port_refuses(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Only ECONNREFUSED counts, as that is the answer of a port with no listener; another connect
  // error says nothing about the port.
  bool refused = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == ECONNREFUSED;
  close(fd);
  return refused;
}

TEST(Azurite, ServesTheDevAccountOnFreePortsAndLeavesNothingBehind) {
  peers::Azurite azurite;
  EXPECT_EQ(azurite.account(), "devstoreaccount1");
  std::set<int> ports = {azurite.blob_port(), azurite.queue_port(), azurite.table_port()};
  // A set drops duplicates, so a size of 3 proves that the three services have different ports.
  EXPECT_EQ(ports.size(), 3u);
  EXPECT_EQ(azurite.blob_endpoint(), "http://127.0.0.1:" + std::to_string(azurite.blob_port()) + "/devstoreaccount1");

  const std::string path = "/" + azurite.account() + "/box";
  auto created = signed_request(azurite, azurite.key(), "PUT", path, "restype", "container");
  ASSERT_TRUE(created) << httplib::to_string(created.error()) << "\n" << azurite.log();
  EXPECT_EQ(created->status, 201) << created->body;
  auto listed = signed_request(azurite, azurite.key(), "GET", "/" + azurite.account() + "/", "comp", "list");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 200);
  EXPECT_NE(listed->body.find("<Name>box</Name>"), std::string::npos) << listed->body;
  // The workspace is the temporary location, not the working folder of the test.
  EXPECT_TRUE(std::filesystem::exists(azurite.location() / "__azurite_db_blob__.json"));

  std::string wrong_key = unbase64(azurite.key());
  // Flipping one bit keeps the key's length and encoding valid, so the 403 comes from the
  // signature not matching.
  wrong_key[0] ^= 1;
  auto denied = signed_request(azurite, base64(reinterpret_cast<const unsigned char*>(wrong_key.data()), wrong_key.size()),
                               "GET", "/" + azurite.account() + "/", "comp", "list");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 403);

  pid_t pid = azurite.pid();
  azurite.stop();
  for (int port : ports) EXPECT_TRUE(port_refuses(port)) << port;
  EXPECT_EQ(kill(pid, 0), -1);  // reaped: not even a zombie is left
  EXPECT_EQ(errno, ESRCH);
  // A negative pid addresses the process group with that number, and signal 0 merely tests whether
  // it exists.
  EXPECT_EQ(kill(-pid, 0), -1);  // nothing else of its process group either
  EXPECT_EQ(errno, ESRCH);
}

TEST(Azurite, AcceptsAnotherAccountWhenAskedTo) {
  peers::AzuriteOptions options;
  options.account = "vekaccount";
  const std::string secret = "a key that is only for this test";
  options.key = base64(reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  peers::Azurite azurite(options);
  EXPECT_NE(azurite.connection_string().find("AccountName=vekaccount;AccountKey=" + options.key + ";"),
            std::string::npos);
  // The path spells the account out while the signature takes it from azurite.account(), so this
  // succeeds when both name the same account.
  auto created = signed_request(azurite, azurite.key(), "PUT", "/vekaccount/box", "restype", "container");
  ASSERT_TRUE(created) << azurite.log();
  EXPECT_EQ(created->status, 201) << created->body;
}

}  // namespace
