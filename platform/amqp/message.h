// AMQP 1.0 messages as bytes: building the bare message a sender transfers and
// reading the sections of a received one. Plain functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace amqp {

enum class BodyKind { None, Data, Value, Sequence };

// The body of a received message.
struct Body {
  BodyKind kind = BodyKind::None;
  std::string data;                 // Data: every data section's bytes, joined in order
  std::optional<std::string> text;  // Value: the text when the value is a string
  std::string diagnostic;           // Value and Sequence: a readable rendering
};

struct Message {
  Body body;
  std::optional<uint32_t> delivery_count;  // from the header section; none without one
  std::optional<std::string> content_type;
};

// A message with a properties section holding only CONTENT_TYPE and one data
// section holding BODY: no header, annotations, application properties or footer.
std::string encode_message(std::string_view content_type, std::string_view body);

// Reads the sections of a transfer's payload. Sections this client does not
// use (annotations, application properties, footer) are skipped. Fails on
// bytes that are not AMQP-encoded sections.
[[nodiscard]] Result<Message> decode_message(std::string_view bytes);

}  // namespace amqp
