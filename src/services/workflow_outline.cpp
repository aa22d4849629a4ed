#include "services/workflow_outline.h"

#include <algorithm>
#include <unordered_map>

#include "services/detail/definition_io.h"

namespace services::workflow_outline {
namespace {

using detail::member;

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

void add_tag(std::vector<ServiceTag>& tags, ServiceTag tag) {
  if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
}

void visit_at(const Json& v, std::vector<ServiceTag>& tags, int level);

void visit_members(const Json* actions, std::vector<ServiceTag>& tags, int level) {
  if (!actions || !actions->is_object()) return;
  for (const auto& [name, action] : actions->items()) {
    if (action.is_object()) visit_at(action, tags, level + 1);
  }
}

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

// Rows are appended by one emitter per nesting level; LEVEL bounds the
// recursion independently of the saturating display depth.
class Emitter {
 public:
  Emitter(std::vector<OutlineSection>& rows, std::uint8_t depth, std::optional<std::size_t> parent)
      : rows_(rows), depth_(depth), parent_(parent) {}

  void run(const Json& actions, int level) {
    if (!actions.is_object() || level > detail::kMaxWalkDepth) return;
    for (const auto& [name, action] : actions.items()) {
      std::string type = type_of(action);
      const Json* children = detail::object_at(action, {"actions"});
      if (is_container_type(type) || children) {
        fold();
        container(name, type, action, children, level);
        continue;
      }
      if (auto tag = classify_action(action)) {
        fold();
        push({parent_, name, type, {*tag}, OutlineKind::leaf(), {}, {}, depth_});
      } else {
        pending_.push_back(name);
      }
    }
    fold();
  }

 private:
  void container(const std::string& name, const std::string& type, const Json& a, const Json* children,
                 int level) {
    std::size_t n = children ? children->size() : 0;
    if (const Json* cases = detail::object_at(a, {"cases"})) n += cases->size();
    if (const Json* d = detail::path(a, {"default", "actions"}); d && !d->is_null()) n += 1;
    std::string detail = n == 0 ? type : type + " · " + steps(n);
    std::vector<ServiceTag> tags;
    visit_at(a, tags, level);
    std::size_t h = push({parent_, name, detail, tags, OutlineKind::container_of(type), {}, {}, depth_});
    if (children) Emitter(rows_, deeper(depth_, 1), h).run(*children, level + 1);
    if (type == "Switch") {
      if (const Json* cases = detail::object_at(a, {"cases"})) {
        for (const auto& [case_name, c] : cases->items()) branch(case_name, "case", c, h, level);
      }
      if (const Json* d = detail::object_at(a, {"default"})) branch("default", "default", *d, h, level);
    }
    if (type == "If") {
      if (const Json* e = detail::object_at(a, {"else"})) branch("else", "else", *e, h, level);
    }
  }

  // A branch header row and its actions, when the branch has an object of actions.
  void branch(const std::string& title, std::string_view word, const Json& b, std::size_t h, int level) {
    const Json* actions = detail::object_at(b, {"actions"});
    if (!actions) return;
    std::vector<ServiceTag> tags;
    visit_at(b, tags, level);
    std::size_t row = push({h, title, std::string(word) + " · " + steps(actions->size()), tags,
                            OutlineKind::container_of("Case"), {}, {}, deeper(depth_, 1)});
    Emitter(rows_, deeper(depth_, 2), row).run(*actions, level + 1);
  }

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
    pending_.clear();
    push(std::move(row));
  }

  std::size_t push(OutlineSection row) {
    rows_.push_back(std::move(row));
    return rows_.size() - 1;
  }

  std::vector<OutlineSection>& rows_;
  std::uint8_t depth_;
  std::optional<std::size_t> parent_;
  std::vector<std::string> pending_;
};

// Lines of TEXT split at "\n" without a trailing "\r"; a final newline does
// not start another line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// Key → 1-based number of the first line that starts with that key.
std::unordered_map<std::string, std::size_t> key_lines(const std::vector<std::string_view>& lines) {
  std::unordered_map<std::string, std::size_t> map;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::size_t first = line.find_first_not_of(" \t\v\f");
    if (first == std::string_view::npos || line[first] != '"') continue;
    std::string_view rest = line.substr(first + 1);
    std::size_t end = rest.find("\":");
    if (end == std::string_view::npos) continue;
    map.emplace(std::string(rest.substr(0, end)), i + 1);
  }
  return map;
}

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
  if (t == "Try") return "⌖";
  return "▣";
}

std::vector<OutlineSection> build_outline(std::string_view workflow_json) {
  auto doc = detail::parse_bounded(workflow_json);
  if (!doc) return {};
  const Json* definition = member(*doc, "definition");
  if (!definition) definition = &*doc;

  std::vector<OutlineSection> rows;
  if (const Json* triggers = detail::object_at(*definition, {"triggers"}); triggers && !triggers->empty()) {
    const auto first = triggers->begin();
    const Json& trigger = first.value();
    std::string type = detail::string_at(trigger, {"type"}).value_or("Trigger");
    auto kind = detail::string_at(trigger, {"kind"});
    OutlineSection row{std::nullopt, first.key(), kind ? type + " · " + *kind : type, {},
                       OutlineKind::trigger(), {}, {}, 0};
    if (auto tag = classify_action(trigger)) row.tags.push_back(*tag);
    rows.push_back(std::move(row));
  }
  if (const Json* actions = detail::object_at(*definition, {"actions"})) {
    emit_actions(*actions, 0, std::nullopt, rows);
  }

  auto lines = split_lines(workflow_json);
  auto keys = key_lines(lines);
  auto line_of = [&](std::string_view key) -> std::optional<std::size_t> {
    auto it = keys.find(std::string(key));
    if (it == keys.end()) return std::nullopt;
    return it->second;
  };
  for (auto& row : rows) row.line = line_of(row.title);
  for (auto& row : rows) {
    if (row.line || row.kind.tag != OutlineKind::Tag::Leaf) continue;
    std::string_view detail = row.detail;
    row.line = line_of(detail.substr(0, detail.find(" → ")));
  }
  std::optional<std::size_t> next_line;
  for (std::size_t i = rows.size(); i-- > 0;) {
    rows[i].end_line = next_line ? *next_line - 1 : lines.size();
    if (rows[i].line) next_line = rows[i].line;
  }
  return rows;
}

void emit_actions(const Json& actions, std::uint8_t depth, std::optional<std::size_t> parent,
                  std::vector<OutlineSection>& rows) {
  Emitter(rows, depth, parent).run(actions, 0);
}

std::optional<ServiceTag> classify_action(const Json& action) {
  std::string type = type_of(action);
  if (type == "Http") return ServiceTag::Http;
  if (type == "Function" || type == "Workflow" || type == "InvokeFunction") return ServiceTag::Function;
  if (type == "JavaScriptCode" || type == "CSharpScriptCode" || type == "ExecuteJavaScriptCode")
    return ServiceTag::Code;
  if (auto id = detail::string_at(action, {"inputs", "serviceProviderConfiguration", "serviceProviderId"})) {
    if (auto tag = match_service_slug(detail::ascii_lower(*id))) return tag;
  }
  if (type == "ApiConnection" || type == "ApiConnectionWebhook" || type == "ApiConnectionNotification") {
    for (auto keys : {std::initializer_list<std::string_view>{"inputs", "host", "apiId"},
                      std::initializer_list<std::string_view>{"inputs", "path"},
                      std::initializer_list<std::string_view>{"inputs", "host", "connection", "referenceName"}}) {
      if (auto tag = match_service_slug(detail::ascii_lower(detail::string_at(action, keys).value_or(""))))
        return tag;
    }
  }
  return std::nullopt;
}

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
    if (!parent || *parent >= rows.size()) return false;
    if (folded.count(*parent)) return true;
    i = *parent;
  }
  return false;
}

}  // namespace services::workflow_outline
