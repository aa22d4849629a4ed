// The edit splices: the old text is scanned once for the byte range of every
// value, then the new document is written walking both, copying the old bytes
// of each value that did not change and writing the others in the file's
// style. The scan trusts the old text, which has already been parsed.
#include "platform/json/edit.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace jsonio {
namespace {

struct SpanItem;

// One value of the old text: bytes [begin, end); for a non-empty container,
// its members or elements in text order.
struct SpanNode {
  size_t begin = 0;
  size_t end = 0;
  std::vector<SpanItem> items;
};

// One member or element. LEAD is the first byte after the opening bracket or
// the comma before it; BEGIN is where the key (objects) or the value (arrays)
// starts; KEY_END is where the key ends (BEGIN in arrays); TRAIL_END is the
// comma after it or the closing bracket.
struct SpanItem {
  size_t lead = 0;
  size_t begin = 0;
  size_t key_end = 0;
  std::string key;
  SpanNode value;
  size_t trail_end = 0;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Finds the byte ranges of a text that parsed. Recursion is bounded by the
// parse's depth limit.
class SpanScanner {
 public:
  explicit SpanScanner(std::string_view text) : text_(text) {}

  SpanNode root() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    skip_space();
    return value();
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
  }

  void skip_string() {
    ++pos_;
    while (text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
    ++pos_;
  }

  SpanNode value() {
    SpanNode node;
    node.begin = pos_;
    const char open = text_[pos_];
    if (open == '"') {
      skip_string();
    } else if (open == '{' || open == '[') {
      container(node, open == '{' ? '}' : ']');
    } else {
      while (pos_ < text_.size() && !is_json_space(text_[pos_]) && text_[pos_] != ',' && text_[pos_] != ']' &&
             text_[pos_] != '}') {
        ++pos_;
      }
    }
    node.end = pos_;
    return node;
  }

  void container(SpanNode& node, char close) {
    const bool object = close == '}';
    ++pos_;
    size_t lead = pos_;
    skip_space();
    if (text_[pos_] == close) {
      ++pos_;
      return;
    }
    for (;;) {
      SpanItem item;
      item.lead = lead;
      item.begin = pos_;
      if (object) {
        skip_string();
        item.key_end = pos_;
        const std::string_view raw = text_.substr(item.begin + 1, pos_ - item.begin - 2);
        if (raw.find('\\') == std::string_view::npos) {
          item.key = std::string(raw);
        } else if (auto key = parse(text_.substr(item.begin, pos_ - item.begin)); key && key->is_string()) {
          item.key = key->get<std::string>();
        }
        skip_space();
        ++pos_;  // ':'
        skip_space();
      } else {
        item.key_end = pos_;
      }
      item.value = value();
      skip_space();
      item.trail_end = pos_;
      const bool more = text_[pos_] == ',';
      ++pos_;
      node.items.push_back(std::move(item));
      if (!more) return;
      lead = pos_;
      skip_space();
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

struct TextStyle {
  std::string unit = "  ";
  std::string eol = "\n";
};

// The file's line ending from its first line end, its indent unit from its
// first indented line (a file's first indented line is a member of its top
// value).
TextStyle detect_style(std::string_view text) {
  TextStyle style;
  const size_t first = text.find('\n');
  if (first == std::string_view::npos) return style;
  if (first > 0 && text[first - 1] == '\r') style.eol = "\r\n";
  for (size_t at = first; at != std::string_view::npos; at = text.find('\n', at + 1)) {
    size_t end = at + 1;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
    const bool blank = end >= text.size() || text[end] == '\r' || text[end] == '\n';
    if (end == at + 1 || blank) continue;
    style.unit = std::string(text.substr(at + 1, end - at - 1));
    break;
  }
  return style;
}

// LEAD from its last line break on, so a new sibling takes the indent but not
// a blank line before it; LEAD itself when it has no line break.
std::string_view from_last_break(std::string_view lead) {
  size_t at = lead.rfind('\n');
  if (at == std::string_view::npos) return lead;
  if (at > 0 && lead[at - 1] == '\r') --at;
  return lead.substr(at);
}

class Splicer {
 public:
  Splicer(std::string_view old_text, TextStyle style) : old_(old_text), style_(std::move(style)) {}

  std::string out;

  // NOW written where the old text held BEFORE at NODE; BASE is the indent of
  // the line the value starts on.
  void value(const Json& now, const Json& before, const SpanNode& node, const std::string& base) {
    if (now == before) {
      out.append(old_.substr(node.begin, node.end - node.begin));
      return;
    }
    const bool mergeable = !node.items.empty() && !now.empty() && now.type() == before.type();
    if (mergeable && now.is_object()) return object(now, before, node);
    if (mergeable && now.is_array()) return array(now, before, node);
    fresh(now, base);
  }

  // The white space at the start of the line holding byte AT.
  std::string line_indent(size_t at) const {
    const size_t start = at == 0 ? 0 : old_.rfind('\n', at - 1) + 1;  // npos + 1 is 0
    size_t end = start;
    while (end < old_.size() && (old_[end] == ' ' || old_[end] == '\t')) ++end;
    return std::string(old_.substr(start, end - start));
  }

 private:
  // A member or element of the new container: the old item it keeps (with the
  // value it held), or a new one.
  struct Slot {
    const Json* now = nullptr;
    const SpanItem* old = nullptr;
    const Json* before = nullptr;
    const std::string* key = nullptr;  // new object members only
  };

  std::string_view bytes(size_t begin, size_t end) const { return old_.substr(begin, end - begin); }

  void object(const Json& now, const Json& before, const SpanNode& node) {
    // A key named twice keeps its last place, whose value the parse kept.
    std::unordered_map<std::string_view, const SpanItem*> by_key;
    for (const auto& item : node.items) by_key[item.key] = &item;
    std::vector<Slot> slots;
    slots.reserve(now.size());
    for (auto it = now.begin(); it != now.end(); ++it) {
      Slot slot{&it.value()};
      auto found = by_key.find(it.key());
      if (found != by_key.end()) {
        slot.old = found->second;
        slot.before = &*before.find(it.key());
      } else {
        slot.key = &it.key();
      }
      slots.push_back(slot);
    }
    splice(node, slots);
  }

  // Elements pair up after the common start and end, in order, so that an
  // element added, removed or changed leaves the others in place.
  void array(const Json& now, const Json& before, const SpanNode& node) {
    const size_t n = now.size();
    const size_t m = before.size();
    size_t head = 0;
    while (head < n && head < m && now[head] == before[head]) ++head;
    size_t tail = 0;
    while (tail < n - head && tail < m - head && now[n - 1 - tail] == before[m - 1 - tail]) ++tail;
    std::vector<Slot> slots;
    slots.reserve(n);
    for (size_t j = 0; j < n; ++j) {
      Slot slot{&now[j]};
      size_t i = m;
      if (j >= n - tail) {
        i = j + m - n;
      } else if (j < m - tail) {
        i = j;
      }
      if (i < m) {
        slot.old = &node.items[i];
        slot.before = &before[i];
      }
      slots.push_back(slot);
    }
    splice(node, slots);
  }

  void splice(const SpanNode& node, const std::vector<Slot>& slots) {
    const auto& items = node.items;
    const SpanItem& last = items.back();
    auto lead_of = [&](const SpanItem& item) { return bytes(item.lead, item.begin); };
    const std::string_view new_key_separator = bytes(last.key_end, last.value.begin);
    std::string_view sibling_lead = from_last_break(lead_of(items.size() > 1 ? last : items.front()));
    // A lone member written right after its brace shows no comma spacing;
    // a space after its colon suggests one after commas too.
    if (items.size() == 1 && sibling_lead.empty() && new_key_separator.find(' ') != std::string_view::npos) {
      sibling_lead = " ";
    }
    const std::string container_indent = line_indent(node.begin);

    out += old_[node.begin];
    for (size_t j = 0; j < slots.size(); ++j) {
      const Slot& slot = slots[j];
      if (j > 0) out += ',';
      const bool kept_lead = j > 0 && slot.old && slot.old != &items.front();
      const std::string_view lead = j == 0 ? lead_of(items.front()) : kept_lead ? lead_of(*slot.old) : sibling_lead;
      out += lead;
      std::string base;
      if (size_t at = lead.rfind('\n'); at != std::string_view::npos) {
        base = std::string(lead.substr(at + 1));
      } else {
        base = slot.old ? line_indent(slot.old->begin) : container_indent;
      }
      if (!slot.old) {
        if (slot.key) {
          out += compact(Json(*slot.key));
          out += new_key_separator;
        }
        fresh(*slot.now, base);
        continue;
      }
      out += bytes(slot.old->begin, slot.old->value.begin);
      value(*slot.now, *slot.before, slot.old->value, base);
      if (j + 1 < slots.size() && slot.old != &last) out += bytes(slot.old->value.end, slot.old->trail_end);
    }
    out += bytes(last.value.end, last.trail_end);
    out += old_[node.end - 1];
  }

  // NOW as pretty() writes it, with the file's indent unit and line ending.
  void fresh(const Json& now, const std::string& base) {
    if (!now.is_structured() || now.empty()) {
      out += compact(now);
      return;
    }
    const std::string inner = base + style_.unit;
    out += now.is_object() ? '{' : '[';
    bool first = true;
    for (auto it = now.begin(); it != now.end(); ++it) {
      if (!first) out += ',';
      first = false;
      out += style_.eol;
      out += inner;
      if (now.is_object()) {
        out += compact(Json(it.key()));
        out += ": ";
      }
      fresh(it.value(), inner);
    }
    out += style_.eol;
    out += base;
    out += now.is_object() ? '}' : ']';
  }

  std::string_view old_;
  TextStyle style_;
};

}  // namespace

std::string edit_text(std::string_view old_text, const Json& document) {
  auto before = parse(old_text);
  if (!before) {
    std::string text = pretty(document);
    if (!old_text.empty() && old_text.back() == '\n') text += '\n';
    return text;
  }
  const SpanNode root = SpanScanner(old_text).root();
  Splicer splicer(old_text, detect_style(old_text));
  splicer.out.append(old_text.substr(0, root.begin));
  splicer.value(document, *before, root, splicer.line_indent(root.begin));
  splicer.out.append(old_text.substr(root.end));
  return std::move(splicer.out);
}

}  // namespace jsonio
