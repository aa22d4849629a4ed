/*
 * Checks the wire format and URL parsing byte by byte. The expected messages are built by hand
 * from small helpers rather than by the encoder, so encoder and decoder are tested against the
 * format and not just against each other. One round trip then covers sizes that the helpers cannot
 * express.
 */
#include "platform/amqp/message.h"

#include <gtest/gtest.h>

#include "platform/amqp/connection.h"

namespace {

using namespace amqp;

// A described section: 0x00, the small-ulong descriptor, then the value bytes.
std::string section(unsigned char code, const std::string& value) {
  // The explicit length keeps the leading NUL, which would otherwise end the literal at once.
  std::string out("\0\x53", 2);
  out += static_cast<char>(code);
  return out + value;
}
// The size is one byte, so these two helpers suit values of at most 255 bytes.
std::string vbin8(const std::string& bytes) { return std::string{'\xa0', static_cast<char>(bytes.size())} + bytes; }
std::string str8(const std::string& s) { return std::string{'\xa1', static_cast<char>(s.size())} + s; }

// The list size 0x1c is 28: four count bytes, six nulls, two bytes of symbol header and the 16
// (0x10) characters of the type. The empty section compared last is five bytes: 0x00 0x53 0x75
// 0xa0 0x00.
TEST(AmqpMessage, EncodesOnlyTheContentTypeAndOneDataSection) {
  // list32 of seven fields: six nulls, then the content type as a symbol.
  std::string properties("\xd0\x00\x00\x00\x1c\x00\x00\x00\x07\x40\x40\x40\x40\x40\x40\xa3\x10", 17);
  properties.append("application/json");
  const std::string expected = section(0x73, properties) + section(0x75, vbin8("{\"a\":1}"));
  EXPECT_EQ(encode_message("application/json", "{\"a\":1}"), expected);
  // An empty body is still one (empty) data section.
  EXPECT_EQ(encode_message("text/plain", "").substr(encode_message("text/plain", "").size() - 5),
            section(0x75, vbin8("")));
}

TEST(AmqpMessage, RoundTripsLargeBodiesAndLongTypes) {
  // Both lengths exceed 255, so neither fits a one-byte size and the wider encodings are
  // exercised.
  const std::string body(70000, 'x');
  const std::string type(300, 't');
  auto m = decode_message(encode_message(type, body));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->body.kind, BodyKind::Data);
  EXPECT_EQ(m->body.data, body);
  EXPECT_EQ(m->content_type, type);
  EXPECT_EQ(m->delivery_count, std::nullopt);
}

TEST(AmqpMessage, DecodesSectionsOfReceivedMessages) {
  // Header with delivery-count 3, then a body split over three data sections.
  const std::string header = section(0x70, std::string("\xc0\x07\x05\x42\x40\x40\x42\x52\x03", 9));
  auto split = decode_message(header + section(0x75, vbin8("ab")) + section(0x75, vbin8("c\xff")) +
                              section(0x75, vbin8("d")));
  ASSERT_TRUE(split) << split.error();
  EXPECT_EQ(split->delivery_count, 3u);
  EXPECT_EQ(split->body.kind, BodyKind::Data);
  // The literal is split because "\xffd" would be read as a single hex escape.
  EXPECT_EQ(split->body.data, "abc\xff" "d");

  auto value = decode_message(section(0x77, str8("say \"hi\"")));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->body.kind, BodyKind::Value);
  EXPECT_EQ(value->body.text, "say \"hi\"");

  auto number = decode_message(section(0x77, "\x54\x2a"));  // smallint 42
  ASSERT_TRUE(number);
  // Only a string value fills text; a number shows up in the diagnostic rendering.
  EXPECT_EQ(number->body.text, std::nullopt);
  EXPECT_EQ(number->body.diagnostic, "42");

  // A sequence of a list holding a string and a small uint.
  auto seq = decode_message(section(0x76, std::string("\xc0\x06\x02\xa1\x01x\x52\x07", 8)));
  ASSERT_TRUE(seq);
  EXPECT_EQ(seq->body.kind, BodyKind::Sequence);
  EXPECT_EQ(seq->body.diagnostic, "[[\"x\", 7]]");

  auto none = decode_message(header);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->body.kind, BodyKind::None);

  EXPECT_FALSE(decode_message("\xff\xff\xff"));
}

TEST(AmqpUrl, ParsesHostAndPort) {
  struct Case {
    std::string url;
    std::string host;
    int port;
  } cases[] = {{"amqp://localhost:5672", "localhost", 5672},
               {"amqp://127.0.0.1", "127.0.0.1", 5672},
               {"amqp://[::1]:6000", "::1", 6000},
               {"amqp://h:1/path", "h", 1}};
  for (const auto& c : cases) {
    auto a = parse_url(c.url);
    ASSERT_TRUE(a) << c.url << ": " << a.error();
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
  }
  // In turn: another scheme, no host, port zero, a port above 65535, and a port that is no number.
  for (const std::string bad : {"http://h:1", "amqp://", "amqp://h:0", "amqp://h:99999", "amqp://h:x"}) {
    EXPECT_FALSE(parse_url(bad)) << bad;
  }
}

}  // namespace
