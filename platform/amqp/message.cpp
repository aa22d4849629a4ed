/*
 * Translates between a content type plus body and the AMQP 1.0 wire encoding, with Proton's
 * pn_data_t tree as the step between. Encoding builds a properties section and a data section side
 * by side in one tree and serialises them together. Decoding reuses one tree for one section at a
 * time, reads the section's descriptor to choose a field of the message, and settles the body kind
 * only once the bytes run out. The helpers share the tree's cursor, so one that enters a compound
 * node must exit it before returning.
 */
#include "platform/amqp/message.h"

#include <memory>

#include <proton/codec.h>

namespace amqp {
namespace {

// Section descriptors of the AMQP 1.0 message format.
constexpr uint64_t kHeader = 0x70;
constexpr uint64_t kProperties = 0x73;
constexpr uint64_t kData = 0x75;
constexpr uint64_t kSequence = 0x76;
constexpr uint64_t kValue = 0x77;

struct DataDeleter {
  void operator()(pn_data_t* d) const { pn_data_free(d); }
};
using DataPtr = std::unique_ptr<pn_data_t, DataDeleter>;

// Borrows the tree's memory: copy the bytes out before the tree is cleared for the next section or
// freed.
std::string_view view(pn_bytes_t b) { return {b.start ? b.start : "", b.size}; }

// A section may be labelled by number or by symbol; both forms end up as the same code here. An
// unlisted number is passed through and falls to the caller's default case, while an unlisted
// symbol gives nullopt.
std::optional<uint64_t> descriptor_code(pn_data_t* d) {
  switch (pn_data_type(d)) {
    case PN_ULONG: return pn_data_get_ulong(d);
    case PN_SYMBOL: {
      const std::string_view s = view(pn_data_get_symbol(d));
      if (s == "amqp:header:list") return kHeader;
      if (s == "amqp:properties:list") return kProperties;
      if (s == "amqp:data:binary") return kData;
      if (s == "amqp:amqp-sequence:list") return kSequence;
      if (s == "amqp:amqp-value:*") return kValue;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

void quote(std::string& out, std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  out += '"';
  // Unsigned matters: as a negative char, a UTF-8 byte of 0x80 or above would pass the
  // control-character test below.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Renders the current node (and its children) for diagnostics.
void render(pn_data_t* d, std::string& out, int depth = 0) {
  // Bounds the recursion, since the nesting depth comes from the received bytes.
  if (depth > 64) {
    out += "…";
    return;
  }
  // Entering puts the cursor before the first child, and exiting returns it to the parent, so an
  // outer loop can go on to the next sibling.
  auto children = [&](size_t n, const char* open, const char* close, bool pairs) {
    out += open;
    pn_data_enter(d);
    for (size_t i = 0; i < n && pn_data_next(d); ++i) {
      // A map's count covers keys and values alike, so odd indexes are values: four nodes give
      // {"a": 1, "b": 2}.
      if (i > 0) out += pairs && i % 2 == 1 ? ": " : ", ";
      render(d, out, depth + 1);
    }
    pn_data_exit(d);
    out += close;
  };
  switch (pn_data_type(d)) {
    case PN_NULL: out += "null"; break;
    case PN_BOOL: out += pn_data_get_bool(d) ? "true" : "false"; break;
    case PN_UBYTE: out += std::to_string(pn_data_get_ubyte(d)); break;
    case PN_BYTE: out += std::to_string(pn_data_get_byte(d)); break;
    case PN_USHORT: out += std::to_string(pn_data_get_ushort(d)); break;
    case PN_SHORT: out += std::to_string(pn_data_get_short(d)); break;
    case PN_UINT: out += std::to_string(pn_data_get_uint(d)); break;
    case PN_INT: out += std::to_string(pn_data_get_int(d)); break;
    case PN_CHAR: out += "char(" + std::to_string(pn_data_get_char(d)) + ")"; break;
    case PN_ULONG: out += std::to_string(pn_data_get_ulong(d)); break;
    case PN_LONG: out += std::to_string(pn_data_get_long(d)); break;
    case PN_TIMESTAMP: out += "timestamp(" + std::to_string(pn_data_get_timestamp(d)) + ")"; break;
    case PN_FLOAT: out += std::to_string(pn_data_get_float(d)); break;
    case PN_DOUBLE: out += std::to_string(pn_data_get_double(d)); break;
    case PN_STRING: quote(out, view(pn_data_get_string(d))); break;
    case PN_SYMBOL: out += ':'; out += view(pn_data_get_symbol(d)); break;
    case PN_BINARY: out += 'b'; quote(out, view(pn_data_get_binary(d))); break;
    case PN_LIST: children(pn_data_get_list(d), "[", "]", false); break;
    case PN_MAP: children(pn_data_get_map(d), "{", "}", true); break;
    case PN_ARRAY: children(pn_data_get_array(d), "@[", "]", false); break;
    case PN_DESCRIBED: children(2, "@(", ")", false); break;
    default: out += pn_type_name(pn_data_type(d)); break;
  }
}

// The delivery-count field (index 4) of a header section's list.
std::optional<uint32_t> header_delivery_count(pn_data_t* d) {
  if (pn_data_type(d) != PN_LIST) return std::nullopt;
  const size_t n = pn_data_get_list(d);
  // Stays 0, the protocol's default, when the list is too short or holds null at that index;
  // nullopt is left for a value that is not a list.
  uint32_t count = 0;
  pn_data_enter(d);
  for (size_t i = 0; i < n && pn_data_next(d); ++i) {
    if (i == 4 && pn_data_type(d) == PN_UINT) count = pn_data_get_uint(d);
  }
  pn_data_exit(d);
  return count;
}

std::optional<std::string> properties_content_type(pn_data_t* d) {
  if (pn_data_type(d) != PN_LIST) return std::nullopt;
  const size_t n = pn_data_get_list(d);
  std::optional<std::string> type;
  pn_data_enter(d);
  for (size_t i = 0; i < n && pn_data_next(d); ++i) {
    // Index 6 is where encode_message puts the content type. A value that is not a symbol is
    // ignored.
    if (i == 6 && pn_data_type(d) == PN_SYMBOL) type = std::string(view(pn_data_get_symbol(d)));
  }
  pn_data_exit(d);
  return type;
}

}  // namespace

std::string encode_message(std::string_view content_type, std::string_view body) {
  DataPtr d(pn_data(16));
  pn_data_put_described(d.get());
  pn_data_enter(d.get());
  pn_data_put_ulong(d.get(), kProperties);
  pn_data_put_list(d.get());
  pn_data_enter(d.get());
  // List fields are known by position, so the nulls keep the content type at index 6.
  for (int i = 0; i < 6; ++i) pn_data_put_null(d.get());  // message-id … correlation-id
  pn_data_put_symbol(d.get(), pn_bytes(content_type.size(), content_type.data()));
  pn_data_exit(d.get());
  // The first exit leaves the list, this one the described value; the data section then becomes a
  // sibling, not a child.
  pn_data_exit(d.get());

  pn_data_put_described(d.get());
  pn_data_enter(d.get());
  pn_data_put_ulong(d.get(), kData);
  pn_data_put_binary(d.get(), pn_bytes(body.size(), body.data()));
  pn_data_exit(d.get());

  std::string out(static_cast<size_t>(pn_data_encoded_size(d.get())), '\0');
  const ssize_t n = pn_data_encode(d.get(), out.data(), out.size());
  // An encoding failure comes back as an empty string.
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

Result<Message> decode_message(std::string_view bytes) {
  Message msg;
  bool have_data = false;
  std::string sequences;
  DataPtr d(pn_data(16));
  while (!bytes.empty()) {
    pn_data_clear(d.get());
    const ssize_t used = pn_data_decode(d.get(), bytes.data(), bytes.size());
    // Stopping on zero as well as on errors guarantees that each further pass consumes bytes.
    if (used <= 0) return Err("malformed message: the payload is not AMQP-encoded");
    bytes.remove_prefix(static_cast<size_t>(used));
    pn_data_rewind(d.get());
    if (!pn_data_next(d.get()) || pn_data_type(d.get()) != PN_DESCRIBED) {
      return Err("malformed message: a section is not a described value");
    }
    pn_data_enter(d.get());
    pn_data_next(d.get());
    const auto code = descriptor_code(d.get());
    // The call also moves the cursor from the descriptor to the section's value, which the cases
    // below read.
    if (!pn_data_next(d.get()) || !code) continue;  // unknown or empty section
    switch (*code) {
      case kHeader: msg.delivery_count = header_delivery_count(d.get()); break;
      case kProperties: msg.content_type = properties_content_type(d.get()); break;
      case kData:
        // Appends, because a body may be split over several data sections: "ab" then "c" gives
        // "abc".
        if (pn_data_type(d.get()) == PN_BINARY) msg.body.data += view(pn_data_get_binary(d.get()));
        have_data = true;
        break;
      case kValue:
        msg.body.kind = BodyKind::Value;
        if (pn_data_type(d.get()) == PN_STRING) msg.body.text = std::string(view(pn_data_get_string(d.get())));
        // Text is set for strings alone; a value of another type is readable just through this
        // rendering.
        render(d.get(), msg.body.diagnostic);
        break;
      case kSequence:
        if (!sequences.empty()) sequences += ", ";
        render(d.get(), sequences);
        break;
      default: break;
    }
  }
  // Decided after the loop so that section order does not matter: data wins over sequences, and
  // sequences over a value.
  if (have_data) {
    msg.body.kind = BodyKind::Data;
  } else if (!sequences.empty()) {
    msg.body.kind = BodyKind::Sequence;
    // Sequences [1, 2] and [3] give "[[1, 2], [3]]". An empty one still counts, as it renders as
    // "[]".
    msg.body.diagnostic = "[" + sequences + "]";
  }
  return msg;
}

}  // namespace amqp
