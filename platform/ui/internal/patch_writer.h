// Serialises patch ops straight into the JSON text the page applies.
// See host.h for the op list; ids are the C++-assigned node ids.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/html.h"

namespace ui::detail {

class PatchWriter {
 public:
  // A writer that only counts: for renders nobody will see (before the page
  // is ready, the whole tree goes out at "ready" anyway).
  static PatchWriter discarding() {
    PatchWriter w;
    w.discard_ = true;
    return w;
  }

  void el(uint64_t id, std::string_view tag) { op("el", id, tag); }
  void tx(uint64_t id, std::string_view text) { op("tx", id, text); }
  // before == 0 appends (node 0 is the mount root, never a sibling).
  void ins(uint64_t parent, uint64_t id, uint64_t before) {
    if (!begin("ins")) return;
    number(parent);
    buf_ += ',';
    number(id);
    buf_ += ',';
    if (before == 0) {
      buf_ += "null";
    } else {
      number(before);
    }
    buf_ += ']';
  }
  void rm(uint64_t id) {
    if (!begin("rm")) return;
    number(id);
    buf_ += ']';
  }
  void attr(uint64_t id, std::string_view name, std::string_view value) {
    if (!begin("attr")) return;
    number(id);
    buf_ += ',';
    append_json_string(buf_, name);
    buf_ += ',';
    append_json_string(buf_, value);
    buf_ += ']';
  }
  void unattr(uint64_t id, std::string_view name) { op("unattr", id, name); }
  // `json` is already JSON text.
  void prop(uint64_t id, std::string_view name, std::string_view json) {
    if (!begin("prop")) return;
    number(id);
    buf_ += ',';
    append_json_string(buf_, name);
    buf_ += ',';
    buf_ += json;
    buf_ += ']';
  }
  void text(uint64_t id, std::string_view text) { op("text", id, text); }
  void html(uint64_t id, std::string_view html) { op("html", id, html); }

  bool empty() const { return count_ == 0; }
  size_t op_count() const { return count_; }
  // The JSON array; resets the writer.
  std::string take() {
    std::string out;
    out.reserve(buf_.size() + 2);
    out += '[';
    out += buf_;
    out += ']';
    buf_.clear();
    count_ = 0;
    return out;
  }

 private:
  bool begin(const char* name) {
    if (discard_) {
      ++count_;
      return false;
    }
    if (count_++ > 0) buf_ += ',';
    buf_ += "[\"";
    buf_ += name;
    buf_ += "\",";
    return true;
  }
  void op(const char* name, uint64_t id, std::string_view s) {
    if (!begin(name)) return;
    number(id);
    buf_ += ',';
    append_json_string(buf_, s);
    buf_ += ']';
  }
  void number(uint64_t n) {
    char tmp[24];
    auto [end, ec] = std::to_chars(tmp, tmp + sizeof tmp, n);
    (void)ec;
    buf_.append(tmp, end);
  }

  std::string buf_;
  size_t count_ = 0;
  bool discard_ = false;
};

}  // namespace ui::detail
