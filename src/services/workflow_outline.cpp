/*
 * Turns a workflow's JSON text into a flat list of outline rows that point to their parent by
 * index. build_outline parses the text, has Locator walk the same text again for the line numbers
 * the parsed tree lacks, and then runs an Emitter over the actions. The Emitter gives containers
 * and actions with a service tag their own rows and folds each run of other actions into one. A
 * header row is pushed before the rows below it, so its index is known when they need it as
 * parent. Tags come from classify_action, which matches service names through match_service_slug;
 * visit_at gathers them for a whole subtree.
 */
#include "services/workflow_outline.h"

#include <algorithm>
#include <functional>
#include <map>

#include "services/detail/definition_io.h"
#include "platform/text/ascii.h"

namespace services::workflow_outline {
namespace {

using detail::member;

// Saturates rather than wraps: 254 deepened by 2 gives 255, where plain 8-bit arithmetic would
// give 0 and draw the row at the top level.
std::uint8_t deeper(std::uint8_t depth, int by) {
  return static_cast<std::uint8_t>(std::min(255, depth + by));
}

std::string type_of(const Json& action) { return detail::string_at(action, {"type"}).value_or(""); }

std::string steps(std::size_t n) { return std::to_string(n) + (n == 1 ? " step" : " steps"); }

bool is_container_type(std::string_view type) {
  for (std::string_view t : {"If", "Try", "Scope", "Until", "Switch", "Foreach"}) {
    if (type == t) return true;
  }
  return false;
}

// Keeps tags in the order they are first met, without repeats.
void add_tag(std::vector<ServiceTag>& tags, ServiceTag tag) {
  if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
}

// Declared ahead because visit_at and visit_members call each other.
void visit_at(const Json& v, std::vector<ServiceTag>& tags, int level);

// A missing or non-object ACTIONS adds nothing, so callers pass lookups on unchecked. The level
// rises here, once per nested action, which is what lets visit_at stop.
void visit_members(const Json* actions, std::vector<ServiceTag>& tags, int level) {
  if (!actions || !actions->is_object()) return;
  for (const auto& [name, action] : actions->items()) {
    if (action.is_object()) visit_at(action, tags, level + 1);
  }
}

// Collects the tag of V itself and of the actions nested under it: direct ones, then else, cases
// and default. All four places are searched whatever V's type is, and V may also be a bare branch
// object that only holds actions. Anything past kMaxWalkDepth is left out.
void visit_at(const Json& v, std::vector<ServiceTag>& tags, int level) {
  if (level > detail::kMaxWalkDepth) return;
  if (auto tag = classify_action(v)) add_tag(tags, *tag);
  visit_members(member(v, "actions"), tags, level);
  visit_members(detail::path(v, {"else", "actions"}), tags, level);
  if (const Json* cases = detail::object_at(v, {"cases"})) {
    for (const auto& [name, c] : cases->items()) visit_members(member(c, "actions"), tags, level);
  }
  visit_members(detail::path(v, {"default", "actions"}), tags, level);
}

// Where one value stands in the source text: the line of the key that names
// it (of its first character for the top value) and the line where it
// closes. Objects keep the spans of their members by decoded key; a key
// named twice keeps its last value, as the parser does.
struct Span {
  std::size_t line = 0;
  std::size_t end_line = 0;
  std::map<std::string, Span, std::less<>> members;
};

// A null SPAN gives null, so lookups can be chained without checks in between. The result points
// into SPAN's own map and lasts only as long as that tree stays alive and unchanged.
const Span* member_span(const Span* span, std::string_view key) {
  if (!span) return nullptr;
  auto it = span->members.find(key);
  return it == span->members.end() ? nullptr : &it->second;
}

// Rows are appended by one emitter per nesting level; LEVEL bounds the
// recursion independently of the saturating display depth.
class Emitter {
 public:
  Emitter(std::vector<OutlineSection>& rows, std::uint8_t depth, std::optional<std::size_t> parent)
      : rows_(rows), depth_(depth), parent_(parent) {}

  // SPAN locates ACTIONS in the source text; without it rows get no lines.
  void run(const Json& actions, int level, const Span* span) {
    // Past the depth bound the subtree gives no rows; the header of the container above it has
    // already been pushed.
    if (!actions.is_object() || level > detail::kMaxWalkDepth) return;
    for (const auto& [name, action] : actions.items()) {
      std::string type = type_of(action);
      const Json* children = detail::object_at(action, {"actions"});
      const Span* at = member_span(span, name);
      // An action of an unlisted type is still a container when it has an object of actions.
      if (is_container_type(type) || children) {
        // The waiting run came earlier in the definition, so its row has to be pushed before this
        // one.
        fold();
        container(name, type, action, children, level, at);
        continue;
      }
      if (auto tag = classify_action(action)) {
        fold();
        push({parent_, name, type, {*tag}, OutlineKind::leaf(), {}, {}, depth_}, at);
      } else {
        // The first span is taken only when a run starts, the last one at each step, so the pair
        // brackets the run.
        if (pending_.empty()) pending_first_ = at;
        pending_last_ = at;
        pending_.push_back(name);
      }
    }
    // A run that reaches the end of the actions has no later row to flush it.
    fold();
  }

 private:
  void container(const std::string& name, const std::string& type, const Json& a, const Json* children,
                 int level, const Span* span) {
    // Counts one level only: each direct action, each case, and one for a default that has
    // actions. A Switch with two cases and a default reads "Switch · 3 steps", however many
    // actions its branches hold.
    std::size_t n = children ? children->size() : 0;
    if (const Json* cases = detail::object_at(a, {"cases"})) n += cases->size();
    if (const Json* d = detail::path(a, {"default", "actions"}); d && !d->is_null()) n += 1;
    std::string detail = n == 0 ? type : type + " · " + steps(n);
    std::vector<ServiceTag> tags;
    // The header carries the tags of everything below it, so they still show when its rows are
    // folded away.
    visit_at(a, tags, level);
    // The header goes in first: its index h is the parent of the rows that follow. An index stays
    // good when the vector grows, where a reference would not.
    std::size_t h = push({parent_, name, detail, tags, OutlineKind::container_of(type), {}, {}, depth_}, span);
    // The nested Emitter appends to the same rows but has its own pending run, so steps of
    // different levels are not folded together.
    if (children) Emitter(rows_, deeper(depth_, 1), h).run(*children, level + 1, member_span(span, "actions"));
    // Branch rows depend on the type: cases and default for a Switch, else for an If.
    if (type == "Switch") {
      if (const Json* cases = detail::object_at(a, {"cases"})) {
        const Span* cases_span = member_span(span, "cases");
        for (const auto& [case_name, c] : cases->items())
          branch(case_name, "case", c, h, level, member_span(cases_span, case_name));
      }
      if (const Json* d = detail::object_at(a, {"default"}))
        branch("default", "default", *d, h, level, member_span(span, "default"));
    }
    if (type == "If") {
      if (const Json* e = detail::object_at(a, {"else"}))
        branch("else", "else", *e, h, level, member_span(span, "else"));
    }
  }

  // A branch header row and its actions, when the branch has an object of actions.
  void branch(const std::string& title, std::string_view word, const Json& b, std::size_t h, int level,
              const Span* span) {
    const Json* actions = detail::object_at(b, {"actions"});
    // A branch without an object of actions gets no row, though a case was still counted in the
    // header's steps.
    if (!actions) return;
    std::vector<ServiceTag> tags;
    visit_at(b, tags, level);
    // The branch sits one level below its container and its actions two: for a Switch at depth 0,
    // case rows are at 1 and their actions at 2.
    std::size_t row = push({h, title, std::string(word) + " · " + steps(actions->size()), tags,
                            OutlineKind::container_of("Case"), {}, {}, deeper(depth_, 1)},
                           span);
    Emitter(rows_, deeper(depth_, 2), row).run(*actions, level + 1, member_span(span, "actions"));
  }

  // Turns the waiting names into one untagged leaf row and empties the run; does nothing when no
  // name waits. One step "Parse" gives title and detail "Parse"; A, B and C give title "3 steps"
  // and detail "A → B → C".
  void fold() {
    if (pending_.empty()) return;
    OutlineSection row{parent_, {}, {}, {}, OutlineKind::leaf(), {}, {}, depth_};
    if (pending_.size() == 1) {
      row.title = row.detail = pending_.front();
    } else {
      row.title = std::to_string(pending_.size()) + " steps";
      for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (i) row.detail += " → ";
        row.detail += pending_[i];
      }
    }
    // A folded run covers its steps from the first key to where the last closes.
    if (pending_first_ && pending_last_) {
      row.line = pending_first_->line;
      row.end_line = pending_last_->end_line;
    }
    pending_.clear();
    // Must be reset along with the names, or a later run could take the lines of this one.
    pending_first_ = pending_last_ = nullptr;
    rows_.push_back(std::move(row));
  }

  // Appends ROW, with lines when SPAN is known, and returns its index for use as a parent. Without
  // a span the line fields stay unset; build_outline fills in the end line afterwards.
  std::size_t push(OutlineSection row, const Span* span) {
    if (span) {
      row.line = span->line;
      row.end_line = span->end_line;
    }
    rows_.push_back(std::move(row));
    return rows_.size() - 1;
  }

  // Shared by all nested emitters and owned by the caller.
  std::vector<OutlineSection>& rows_;
  std::uint8_t depth_;
  std::optional<std::size_t> parent_;
  // Names of consecutive actions that are neither containers nor tagged, waiting for fold.
  std::vector<std::string> pending_;
  // Both point into the caller's span tree, which has to outlive the emitter; null when lines are
  // unknown.
  const Span* pending_first_ = nullptr;
  const Span* pending_last_ = nullptr;
};

// The number of lines of TEXT split at "\n"; a final newline does not start
// another line.
std::size_t line_count(std::string_view text) {
  // "a\nb" and "a\nb\n" both count as 2 lines, and an empty text as 0.
  std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return text.empty() || text.back() == '\n' ? n : n + 1;
}

// Walks a text that already parsed as JSON and records the spans of every
// object member outside arrays. Lines are counted at "\n" only, as
// line_count does.
class Locator {
 public:
  explicit Locator(std::string_view text) : text_(text) {
    // A UTF-8 byte order mark is not JSON white space, so without this step the walk would take it
    // for a scalar.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  }

  // Fills TOP and the members below it; false when the walk met something unexpected or went too
  // deep, and then TOP may be partly filled.
  bool run(Span& top) {
    skip_space();
    top.line = line_;
    return value(top, 0);
  }

 private:
  bool value(Span& out, int depth) {
    // Arrays and objects both count towards the depth, which bounds the recursion.
    if (pos_ >= text_.size() || depth > detail::kMaxJsonDepth) return false;
    const char c = text_[pos_];
    // The first character decides the kind of value. Each branch leaves pos_ just past the value,
    // so the line recorded next is the one where it closes.
    bool ok = c == '{' ? object(out, depth) : c == '[' ? array(depth) : c == '"' ? skip_string() : scalar();
    out.end_line = line_;
    return ok;
  }

  bool object(Span& out, int depth) {
    ++pos_;
    skip_space();
    if (at('}')) return ++pos_, true;
    for (;;) {
      Span child;
      // Taken before the key is read, so a member starts at its key even when its value opens on a
      // later line.
      child.line = line_;
      std::size_t key_start = pos_;
      if (!at('"') || !skip_string()) return false;
      std::string key;
      if (!decode_key(text_.substr(key_start, pos_ - key_start), key)) return false;
      skip_space();
      if (!at(':')) return false;
      ++pos_;
      skip_space();
      if (!value(child, depth + 1)) return false;
      // Replaces the whole earlier span of a repeated key, nested members included, so lines match
      // the value the parser kept.
      out.members.insert_or_assign(std::move(key), std::move(child));
      skip_space();
      if (at('}')) return ++pos_, true;
      if (!at(',')) return false;
      ++pos_;
      skip_space();
    }
  }

  bool array(int depth) {
    ++pos_;
    skip_space();
    if (at(']')) return ++pos_, true;
    for (;;) {
      // Elements are walked only to move past them and count their lines; their spans are dropped.
      Span ignored;
      if (!value(ignored, depth + 1)) return false;
      skip_space();
      if (at(']')) return ++pos_, true;
      if (!at(',')) return false;
      ++pos_;
      skip_space();
    }
  }

  // Moves past a string token, the quotes included.
  bool skip_string() {
    // The first step passes the opening quote. A backslash skips the character after it, so an
    // escaped quote does not end the string. line_ needs no update, since JSON allows no raw
    // newline inside a string.
    for (++pos_; pos_ < text_.size(); ++pos_) {
      if (text_[pos_] == '\\') {
        ++pos_;
      } else if (text_[pos_] == '"') {
        ++pos_;
        return true;
      }
    }
    return false;
  }

  // Numbers and the literals run up to the next delimiter.
  bool scalar() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && std::string_view(",]} \t\r\n").find(text_[pos_]) == std::string_view::npos) ++pos_;
    // An empty run means a delimiter stood where a value was due, which fails the walk.
    return pos_ > start;
  }

  // The key as the parser sees it; escapes are rare, so only they pay for a parse.
  static bool decode_key(std::string_view quoted, std::string& out) {
    if (quoted.find('\\') == std::string_view::npos) {
      out.assign(quoted.substr(1, quoted.size() - 2));
      return true;
    }
    auto parsed = jsonio::parse(quoted);
    if (!parsed || !parsed->is_string()) return false;
    out = parsed->get<std::string>();
    return true;
  }

  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  void skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') {
        // The only place the line number advances; "\r\n" counts once because "\r" is passed as
        // plain space.
        ++line_;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  // Lines are counted from 1.
  std::size_t line_ = 1;
};

}  // namespace

std::string_view tag_class(ServiceTag tag) {
  switch (tag) {
    case ServiceTag::Sql: return "sql";
    case ServiceTag::ServiceBus: return "sb";
    case ServiceTag::Teams: return "teams";
    case ServiceTag::Mail: return "mail";
    case ServiceTag::Blob: return "blob";
    case ServiceTag::Cosmos: return "cosmos";
    case ServiceTag::Http: return "http";
    case ServiceTag::Function: return "fn";
    case ServiceTag::KeyVault: return "kv";
    case ServiceTag::EventGrid: return "eg";
    case ServiceTag::Sftp: return "sftp";
    case ServiceTag::Maps: return "maps";
    case ServiceTag::File: return "file";
    case ServiceTag::Code: return "code";
  }
  return "";
}

std::string_view tag_label(ServiceTag tag) {
  switch (tag) {
    case ServiceTag::Sql: return "SQL";
    case ServiceTag::ServiceBus: return "SB";
    case ServiceTag::Teams: return "Teams";
    case ServiceTag::Mail: return "Mail";
    case ServiceTag::Blob: return "Blob";
    case ServiceTag::Cosmos: return "Cosmos";
    case ServiceTag::Http: return "HTTP";
    case ServiceTag::Function: return "ƒn";
    case ServiceTag::KeyVault: return "KV";
    case ServiceTag::EventGrid: return "EG";
    case ServiceTag::Sftp: return "SFTP";
    case ServiceTag::Maps: return "Maps";
    case ServiceTag::File: return "File";
    case ServiceTag::Code: return "Code";
  }
  return "";
}

// Picks the icon by tag, and for a container by its type name. "Case" is the name Emitter gives to
// every branch row, else and default included; an unlisted type gets the last icon.
std::string_view kind_icon(const OutlineKind& kind) {
  switch (kind.tag) {
    case OutlineKind::Tag::Trigger: return "⚡";
    case OutlineKind::Tag::Leaf: return "›";
    case OutlineKind::Tag::Container: break;
  }
  const std::string& t = kind.container;
  if (t == "If") return "◆";
  if (t == "Switch") return "◇";
  if (t == "Case") return "▸";
  if (t == "Scope") return "▦";
  if (t == "Foreach") return "↻";
  if (t == "Until") return "⟲";
  if (t == "Try") return "◎";
  return "▣";
}

// Gives no rows when the text does not parse. Otherwise the first trigger comes first, then the
// actions, all without a parent at depth 0.
std::vector<OutlineSection> build_outline(std::string_view workflow_json) {
  auto doc = detail::parse_bounded(workflow_json);
  if (!doc) return {};
  const Json* definition = member(*doc, "definition");
  // The text may be a whole file with a "definition" member or the bare definition itself.
  if (!definition) definition = &*doc;

  // The parse succeeded, so the walk does too; without spans rows cover the whole text.
  Span top;
  const bool located = Locator(workflow_json).run(top);
  // The span must belong to the same node that was chosen as the definition, or the lookups below
  // would miss.
  const Span* definition_span = !located ? nullptr : definition == &*doc ? &top : member_span(&top, "definition");

  std::vector<OutlineSection> rows;
  // Only the first trigger gets a row. Its detail is the type, followed by the kind when there is
  // one, as in "Request · Http".
  if (const Json* triggers = detail::object_at(*definition, {"triggers"}); triggers && !triggers->empty()) {
    const auto first = triggers->begin();
    const Json& trigger = first.value();
    std::string type = detail::string_at(trigger, {"type"}).value_or("Trigger");
    auto kind = detail::string_at(trigger, {"kind"});
    OutlineSection row{std::nullopt, first.key(), kind ? type + " · " + *kind : type, {},
                       OutlineKind::trigger(), {}, {}, 0};
    if (auto tag = classify_action(trigger)) row.tags.push_back(*tag);
    if (const Span* span = member_span(member_span(definition_span, "triggers"), first.key())) {
      row.line = span->line;
      row.end_line = span->end_line;
    }
    rows.push_back(std::move(row));
  }
  if (const Json* actions = detail::object_at(*definition, {"actions"})) {
    Emitter(rows, 0, std::nullopt).run(*actions, 0, member_span(definition_span, "actions"));
  }
  for (auto& row : rows) {
    // A row that was not located ends at the last line of the text.
    if (!row.end_line) row.end_line = line_count(workflow_json);
  }
  return rows;
}

// Appends rows for ACTIONS alone, without line numbers. PARENT is an index into ROWS, so the
// header it names should already be there.
void emit_actions(const Json& actions, std::uint8_t depth, std::optional<std::size_t> parent,
                  std::vector<OutlineSection>& rows) {
  Emitter(rows, depth, parent).run(actions, 0, nullptr);
}

// Tries the exact type first, then the service provider id, then the fields of an API connection.
// Nothing is returned for plain steps, and those are what Emitter folds together.
std::optional<ServiceTag> classify_action(const Json& action) {
  std::string type = type_of(action);
  if (type == "Http") return ServiceTag::Http;
  if (type == "Function" || type == "Workflow" || type == "InvokeFunction") return ServiceTag::Function;
  if (type == "JavaScriptCode" || type == "CSharpScriptCode" || type == "ExecuteJavaScriptCode")
    return ServiceTag::Code;
  // Looked up whatever the type is; an id that matches no rule falls through to the checks below.
  if (auto id = detail::string_at(action, {"inputs", "serviceProviderConfiguration", "serviceProviderId"})) {
    if (auto tag = match_service_slug(text::ascii_lower(*id))) return tag;
  }
  if (type == "ApiConnection" || type == "ApiConnectionWebhook" || type == "ApiConnectionNotification") {
    // Tried in this order until one matches. A missing field becomes an empty string, which
    // contains none of the needles.
    for (auto keys : {std::initializer_list<std::string_view>{"inputs", "host", "apiId"},
                      std::initializer_list<std::string_view>{"inputs", "path"},
                      std::initializer_list<std::string_view>{"inputs", "host", "connection", "referenceName"}}) {
      if (auto tag = match_service_slug(text::ascii_lower(detail::string_at(action, keys).value_or(""))))
        return tag;
    }
  }
  return std::nullopt;
}

// Finds the first rule with a needle inside S, which the callers here lower-case beforehand. Rule
// order matters: a slug with both "teams" and "office365" is Teams. A needle with a slash needs
// the slash in S too: "/serviceproviders/sql" is Sql, while "mysql" matches nothing.
std::optional<ServiceTag> match_service_slug(std::string_view s) {
  struct Rule {
    std::initializer_list<std::string_view> needles;
    ServiceTag tag;
  };
  static const Rule kRules[] = {
      {{"servicebus"}, ServiceTag::ServiceBus},
      {{"/sql", "sqlserver", "azuresql"}, ServiceTag::Sql},
      {{"teams"}, ServiceTag::Teams},
      {{"outlook", "office365", "sendgrid", "smtp"}, ServiceTag::Mail},
      {{"azureblob", "blob"}, ServiceTag::Blob},
      {{"cosmosdb", "/cosmos"}, ServiceTag::Cosmos},
      {{"keyvault"}, ServiceTag::KeyVault},
      {{"eventgrid"}, ServiceTag::EventGrid},
      {{"/sftp"}, ServiceTag::Sftp},
      {{"azuremaps", "/maps"}, ServiceTag::Maps},
      {{"azurefile"}, ServiceTag::File},
  };
  for (const auto& rule : kRules) {
    for (auto needle : rule.needles) {
      if (detail::contains(s, needle)) return rule.tag;
    }
  }
  return std::nullopt;
}

void visit_for_tags(const Json& v, std::vector<ServiceTag>& tags) { visit_at(v, tags, 0); }

bool is_under_collapsed(const std::vector<OutlineSection>& rows, std::size_t i,
                        const std::set<std::size_t>& folded) {
  if (i >= rows.size()) return false;
  // Parents always point backwards; the step bound guards a hand-built list.
  for (std::size_t steps = 0; steps < rows.size(); ++steps) {
    auto parent = rows[i].parent;
    // A parent index outside the list is treated as no parent.
    if (!parent || *parent >= rows.size()) return false;
    if (folded.count(*parent)) return true;
    i = *parent;
  }
  return false;
}

}  // namespace services::workflow_outline
