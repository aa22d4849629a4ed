/*
 * Finds, parses and renders message templates. discover picks a folder and sends its JSON files
 * through load_file and parse_template, sorting the outcomes into templates and errors. For a blob
 * name, render matches the pattern, gathers the variables and passes the body to substitute_value,
 * which walks the JSON and leaves the strings to substitute_str; that one looks up variables and
 * applies filters. Errors travel back along the same path as Result values, and no state is kept
 * between calls.
 */
#include "services/msg_template.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "platform/json/bounded_read.h"
#include "platform/text/crypto.h"
#include "platform/text/time.h"
#include "platform/text/unicode.h"

namespace services::msg_template {
namespace fs = std::filesystem;

namespace {

// Null when VALUE is no object, the key is absent or its value is no string. The pointer leads
// into VALUE and is good only as long as VALUE lives unchanged.
const std::string* string_member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

bool is_dir(const fs::path& p) {
  // The error_code overload does not throw on file system errors; a path that cannot be examined
  // counts as no folder.
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The project's own folder wins even when it holds no templates; the parent's is not merged in.
// The comparison with the parent stops at a root, which is its own parent.
fs::path template_folder(const fs::path& folder) {
  fs::path own = folder / kTemplatesDir;
  if (is_dir(own)) return own;
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    fs::path up = folder.parent_path() / kTemplatesDir;
    if (is_dir(up)) return up;
  }
  return {};
}

Result<MessageTemplate> load_file(const fs::path& path) {
  auto raw = jsonio::read_regular_file(path);
  if (!raw) return raw.failure();
  auto doc = jsonio::parse(*raw);
  if (!doc) return Err("invalid JSON: " + doc.error());
  return parse_template(*doc);
}

const std::string* lookup(const Variables& vars, std::string_view name) {
  for (const auto& [k, v] : vars) {
    if (k == name) return &v;
  }
  return nullptr;
}

// HAS_FILTER tells "{{ name }}" from "{{ name | }}": the second has an empty filter and fails as
// an unknown one.
Result<std::string> apply_filter(const std::string& value, std::string_view filter, bool has_filter) {
  if (!has_filter) return value;
  if (filter == "upper") return text::to_upper(value);
  if (filter == "lower") return text::to_lower(value);
  if (filter == "iso8601") return to_iso8601(value);
  return Err("unknown filter '" + std::string(filter) + "'");
}

}  // namespace

bool MessageTemplate::matches(std::string_view blob_name) const { return match.search(blob_name).has_value(); }

Result<std::string> MessageTemplate::render(std::string_view blob_name, const RenderContext& context) const {
  auto m = match.search(blob_name);
  if (!m) return Err("'" + std::string(blob_name) + "' does not match template '" + name + "'");
  Variables vars;
  // Groups go in before the built-ins because lookup takes the first pair with a name. A group
  // that took no part in the match adds nothing, so a built-in of that name stays visible.
  for (const std::string& group : match.group_names()) {
    if (auto v = m->named(group)) vars.emplace_back(group, std::move(*v));
  }
  vars.emplace_back("filename", std::string(blob_name));
  vars.emplace_back("env", context.env);
  vars.emplace_back("blobEndpoint", context.blob_endpoint);
  // The time and the GUID are made once, before the walk, so repeated placeholders in one body get
  // equal values.
  vars.emplace_back("now", text::format_rfc3339(std::chrono::system_clock::now()));
  vars.emplace_back("guid", text::uuid_v4());
  auto filled = substitute_value(body, vars);
  if (!filled) return filled.failure();
  return jsonio::pretty(*filled);
}

Discovered discover(const fs::path& folder) {
  Discovered out;
  const fs::path dir = template_folder(folder);
  if (dir.empty()) return out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing that breaks off keeps what was loaded so far.
    if (ec) break;
    const fs::path name = it->path().filename();
    // A file called just ".json" is skipped too, as std::filesystem sees no extension in it.
    if (name.extension() != ".json") continue;
    const fs::path path = dir / name;
    auto t = load_file(path);
    if (t) {
      out.templates.push_back(std::move(*t));
    } else {
      // A bad file costs only its own template; the loop goes on with the next one.
      out.errors.push_back(path.string() + ": " + t.error());
    }
  }
  std::stable_sort(out.templates.begin(), out.templates.end(),
                   [](const MessageTemplate& a, const MessageTemplate& b) { return a.name < b.name; });
  return out;
}

Result<MessageTemplate> parse_template(const Json& value) {
  const std::string* name = string_member(value, "name");
  if (!name) return Err("missing \"name\"");
  const std::string* queue = string_member(value, "queue");
  if (!queue) return Err("missing \"queue\"");
  const std::string* pattern = string_member(value, "match");
  if (!pattern) return Err("missing \"match\"");
  text::Regex re(*pattern);
  if (!re.ok()) return Err("invalid \"match\" regex: " + re.error());
  // VALUE is known to be an object here, since string_member found "name" in it. The body may have
  // any JSON type, even null.
  auto body = value.find("body");
  if (body == value.end()) return Err("missing \"body\"");
  return MessageTemplate{*name, *queue, std::move(re), *body};
}

Result<Json> substitute_value(const Json& value, const Variables& vars) {
  if (value.is_string()) {
    auto s = substitute_str(value.get_ref<const std::string&>(), vars);
    if (!s) return s.failure();
    // A filled string stays a string: "{{ n }}" with n = 5 gives "5", not the number.
    return Json(std::move(*s));
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) {
      auto v = substitute_value(element, vars);
      if (!v) return v;
      out.push_back(std::move(*v));
    }
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto key = substitute_str(it.key(), vars);
      if (!key) return key.failure();
      auto v = substitute_value(it.value(), vars);
      if (!v) return v;
      out[*key] = std::move(*v);  // an existing key keeps its place
    }
    return out;
  }
  return value;
}

// Copies the text between placeholders and fills each one in turn. In "a{{ id | upper }}b" the
// braces open at 1 and close at 15, so the search goes on at 17; with id = "x1" the result is
// "aX1b". A "}}" without an opening pair is plain text.
Result<std::string> substitute_str(std::string_view text, const Variables& vars) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, open - pos));
    const size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return Err("unclosed '{{' in \"" + std::string(text) + "\"");
    const std::string_view inner = text::trim_white_space(text.substr(open + 2, close - open - 2));
    std::string_view name = inner;
    std::string_view filter;
    // Only the first bar splits, so filters cannot be chained: "a | upper | lower" asks for a
    // filter named "upper | lower".
    const size_t bar = inner.find('|');
    const bool has_filter = bar != std::string_view::npos;
    if (has_filter) {
      name = text::trim_white_space(inner.substr(0, bar));
      filter = text::trim_white_space(inner.substr(bar + 1));
    }
    const std::string* value = lookup(vars, name);
    if (!value) return Err("unknown variable '{{" + std::string(name) + "}}'");
    auto filled = apply_filter(*value, filter, has_filter);
    if (!filled) return filled;
    out.append(*filled);
    pos = close + 2;
  }
}

Result<std::string> to_iso8601(std::string_view value) {
  std::string d;
  // Separators are dropped and just the digits count: "19700102_030405" gives
  // "1970-01-02T03:04:05.000Z". A zone offset such as "+02:00" adds 4 digits, so a full time that
  // carries one has 18 and is refused.
  for (char c : value) {
    if (c >= '0' && c <= '9') d.push_back(c);
  }
  // The substr calls below rely on this check; on a shorter text they could start past its end and
  // throw.
  if (d.size() != 8 && d.size() != 14) {
    return Err("iso8601 expects 8 or 14 digits, got '" + std::string(value) + "' (" + std::to_string(d.size()) +
               " digits)");
  }
  const std::string time = d.size() == 14 ? d.substr(8, 2) + ":" + d.substr(10, 2) + ":" + d.substr(12, 2) : "00:00:00";
  return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T" + time + ".000Z";
}

}  // namespace services::msg_template
