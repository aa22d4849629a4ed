/*
 * Checks the hashing, MAC, Base64 and UUID helpers against fixed tables of inputs and expected
 * outputs. SHA-256 and HMAC results pass through text::hex first, because the tables hold
 * lower-case hex text. One Base64 table is run in both directions, then a list of malformed texts
 * must all be refused. UUIDs differ on each call, so they are judged by shape and distinctness
 * instead of by value.
 */
#include "platform/text/crypto.h"

#include <set>

#include <gtest/gtest.h>

#include "platform/text/regex.h"

namespace {

std::string repeat(char c, size_t n) { return std::string(n, c); }

TEST(Crypto, Sha256KnownVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {repeat('a', 1'000'000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::hex(text::sha256(c.input)), c.digest) << c.input.substr(0, 10);
}

TEST(Crypto, HmacSha256Rfc4231Vectors) {
  std::string key4;
  // Appends the bytes 0x01 to 0x19 in order, a 25-byte key; this must be done before the table
  // below copies it.
  for (char i = 1; i <= 25; ++i) key4 += i;
  struct Case {
    std::string key;
    std::string data;
    const char* mac;
  };
  const Case cases[] = {
      {repeat('\x0b', 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {repeat('\xaa', 20), repeat('\xdd', 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key4, repeat('\xcd', 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {repeat('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {repeat('\xaa', 131),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::hex(text::hmac_sha256(c.key, c.data)), c.mac) << c.data.substr(0, 10);
  // An empty key is accepted, and the MAC is 32 raw bytes, half the length of its hex form.
  EXPECT_EQ(text::hmac_sha256("", "x").size(), 32u);
}

TEST(Crypto, Base64RoundTripsRfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
  };
  for (auto [plain, encoded] : cases) {
    EXPECT_EQ(text::base64_encode(plain), encoded);
    EXPECT_EQ(text::base64_decode(encoded), plain);
  }
}

TEST(Crypto, Base64DecodeRejectsNonCanonicalText) {
  // "Zg" lacks its padding, "Zg==Zg==" goes on after it, and "Zm-v" uses the URL alphabet. "Zh=="
  // is subtler: h is 33, so its low four bits are not zero, yet the one decoded byte has no room
  // for them.
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm-v", "Zg=a"}) {
    EXPECT_EQ(text::base64_decode(bad), std::nullopt) << bad;
  }
}

TEST(Crypto, UuidV4IsWellFormedAndFresh) {
  text::Regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = text::uuid_v4();
    EXPECT_TRUE(shape.matches(id)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so 200 entries mean no two ids were equal.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
