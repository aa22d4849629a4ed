/*
 * Writes the files the local emulator runs from: a compose file for the emulator and its SQL
 * container, and Config.json with one namespace and its queues. write_compose_files works in a
 * fixed order: private folder, copy of a former Config.json, compose file, then the merge of the
 * caller's queues with those on disk. The copy must land before the merge, which reads the same
 * path. The other two writers each change one thing in an existing file, the queue list or the
 * project's connection string, and return false when nothing had to change.
 */
#include "services/sb_emulator_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "platform/json/atomic_file.h"
#include "platform/json/bounded_read.h"
#include "platform/json/json.h"
#include "platform/text/unicode.h"
#include "services/cloud_domains.h"
#include "services/detail/private_dir.h"
#include "services/emulator_credentials.h"
#include "services/settings_file.h"

namespace services::sb_emulator_config {
namespace {

namespace fs = std::filesystem;
using services::emulator_credentials::current;

constexpr std::string_view kConnPrefix = "Endpoint=sb://localhost;SharedAccessKeyName=RootManageSharedAccessKey;SharedAccessKey=";
// sb_check::is_emulator_configured_in recognises the emulator by the "UseDevelopmentEmulator=true"
// inside this suffix, so the two texts must stay in step.
constexpr std::string_view kConnSuffix = ";UseDevelopmentEmulator=true;";

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string image(std::string_view repository) {
  return std::string(services::cloud_domains::kContainerRegistry) + "/" + std::string(repository);
}

// A YAML double-quoted scalar that compose reads back as TEXT: quotes and
// backslashes escaped, and "$" doubled so compose does not interpolate it.
std::string yaml_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '$') {
      out += "$$";
    } else if (c == '\n') {
      // A raw line break inside a double-quoted scalar would be folded into a space when read
      // back, so it is written as an escape.
      out += "\\n";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

Json queue_properties(bool requires_session, std::string_view lock_duration) {
  Json p = Json::object();
  p["DeadLetteringOnMessageExpiration"] = false;
  p["DefaultMessageTimeToLive"] = "PT1H";
  p["LockDuration"] = lock_duration;
  p["MaxDeliveryCount"] = 10;
  p["RequiresDuplicateDetection"] = false;
  p["RequiresSession"] = requires_session;
  return p;
}

// The first namespace object of a parsed Config.json, when the shape holds.
Json* first_namespace(Json& doc) {
  if (!doc.is_object()) return nullptr;
  auto user = doc.find("UserConfig");
  if (user == doc.end() || !user->is_object()) return nullptr;
  auto namespaces = user->find("Namespaces");
  if (namespaces == user->end() || !namespaces->is_array() || namespaces->empty()) return nullptr;
  Json& first = namespaces->front();
  return first.is_object() ? &first : nullptr;
}

// An older layout, or another namespace: its queues must not be carried over.
bool is_stale(Json& doc) {
  // Two signs make a file stale: a first namespace with another name, or a "LoggingConfig" object
  // without a "Logging" object. A missing or non-string "Name" is no sign by itself. config_json
  // writes "Logging", so its own files pass.
  if (Json* ns = first_namespace(doc)) {
    auto name = ns->find("Name");
    if (name != ns->end() && name->is_string() && name->get<std::string>() != kNamespaceName) return true;
  }
  if (!doc.is_object()) return false;
  auto user = doc.find("UserConfig");
  if (user == doc.end() || !user->is_object()) return false;
  auto logging_config = user->find("LoggingConfig");
  auto logging = user->find("Logging");
  return logging_config != user->end() && logging_config->is_object() &&
         (logging == user->end() || !logging->is_object());
}

bool listed(const std::vector<EmulatorQueue>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const EmulatorQueue& q) { return q.name == name; });
}

// The queues of the previous Config.json worth keeping; a stale file is deleted.
void carry_over(const fs::path& config, std::vector<EmulatorQueue>& list) {
  // Only a queue's name and session flag survive; config_json writes the other properties anew, so
  // a lock duration of PT1M from add_queue_to_emulator_config becomes PT5M. A file that cannot be
  // read or parsed adds nothing to LIST.
  auto text = jsonio::read_regular_file(config);
  if (!text) return;
  auto parsed = jsonio::parse(*text);
  if (!parsed) return;
  Json doc = std::move(*parsed);
  if (is_stale(doc)) {
    std::error_code ec;
    fs::remove(config, ec);
    return;
  }
  Json* ns = first_namespace(doc);
  if (!ns) return;
  auto queues = ns->find("Queues");
  if (queues == ns->end() || !queues->is_array()) return;
  for (const Json& q : *queues) {
    if (!q.is_object()) continue;
    auto name = q.find("Name");
    if (name == q.end() || !name->is_string()) continue;
    const std::string trimmed(text::trim_white_space(name->get<std::string>()));
    // LIST already holds the caller's queues, so those win: "orders" given with sessions keeps
    // them even if the file says false. Queues from the file are appended behind, which makes them
    // the first to be dropped at the limit.
    if (!is_valid_queue_name(trimmed) || listed(list, trimmed)) continue;
    bool session = false;
    if (const Json* flag = jsonio::pointer(q, "/Properties/RequiresSession"); flag && flag->is_boolean()) {
      session = flag->get<bool>();
    }
    list.push_back({trimmed, session});
  }
}

// Copies an older release's Config.json once, when it is a regular file of ours.
void carry_former(const fs::path& work, const fs::path& former) {
  std::error_code ec;
  const fs::path target = work / kConfigFile;
  // symlink_status does not follow links, so even a dangling link at the target counts as present
  // and stops the copy.
  if (fs::exists(fs::symlink_status(target, ec))) return;
  if (fs::equivalent(fs::path(former).parent_path(), work, ec)) return;
  struct stat st {};
  // lstat looks at the entry itself, so a link fails the regular-file test. The owner test matters
  // because other users can create files under /tmp too.
  if (::lstat(former.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
  auto text = jsonio::read_regular_file(former);
  if (!text) return;
  (void)jsonio::write_file_atomic(target, *text);
}

}  // namespace

fs::path former_config() { return fs::path("/tmp/vek-sb-emulator") / kConfigFile; }

bool is_valid_queue_name(std::string_view name) {
  // The empty test must precede front() and back(). A single letter or digit is valid;
  // "orders/eu-1" passes, while "-orders" and "orders." fail at one end.
  if (name.empty() || !ascii_alnum(name.front()) || !ascii_alnum(name.back())) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return ascii_alnum(c) || c == '_' || c == '-' || c == '.' || c == '/'; });
}

CollectedQueues collect_queues(const std::vector<services::sb_check::SbQueueInfo>& detected) {
  CollectedQueues out;
  for (const auto& info : detected) {
    const std::string name(text::trim_white_space(info.name));
    if (name.empty()) continue;
    // These characters point to an expression left unresolved, such as "@parameters('q')". It is
    // dropped silently, so this test has to come before the validity check, which would add a
    // warning.
    if (name.find_first_of("@?[") != std::string::npos) continue;
    if (!is_valid_queue_name(name)) {
      out.warnings.push_back("⚠ Skipping invalid queue name '" + name + "' (does not match SB naming rules)");
      continue;
    }
    // The first entry with a name sets its session flag; later ones do not change it.
    if (listed(out.queues, name)) continue;
    out.queues.push_back({name, info.requires_session});
  }
  return out;
}

std::string emulator_connection_string() {
  return std::string(kConnPrefix) + current().service_bus_key + std::string(kConnSuffix);
}

// Has the same shape as emulator_connection_string, with the key replaced, so it can be shown
// without giving the key away.
std::string masked_connection_string() { return std::string(kConnPrefix) + "***" + std::string(kConnSuffix); }

std::string compose_yaml(const fs::path& work, int host_port) {
  std::string volume = text::lossy_utf8(work.string());
  std::replace(volume.begin(), volume.end(), '\\', '/');
  // Both containers get the same password, as the emulator logs in to the SQL container with it.
  const std::string password = yaml_quoted(current().sql_sa_password);
  std::string y;
  y += "name: vek-sb-emulator\n";
  y += "services:\n";
  y += "  sqledge:\n";
  y += "    container_name: vek-sqledge\n";
  y += "    image: " + image("azure-sql-edge:latest") + "\n";
  y += "    environment:\n";
  y += "      ACCEPT_EULA: \"Y\"\n";
  y += "      MSSQL_SA_PASSWORD: " + password + "\n";
  y += "    healthcheck:\n";
  // The check only opens a TCP connection to the SQL port, and depends_on holds the emulator back
  // until it succeeds. With 15 retries 10s apart after the 30s start period, that allows roughly
  // 30 + 150 = 180 seconds.
  y += "      test: [\"CMD-SHELL\", \"bash -c 'echo > /dev/tcp/127.0.0.1/1433' 2>/dev/null\"]\n";
  y += "      interval: 10s\n";
  y += "      timeout: 5s\n";
  y += "      retries: 15\n";
  y += "      start_period: 30s\n";
  y += "    networks: [sbnet]\n";
  y += "\n";
  y += "  emulator:\n";
  y += "    container_name: vek-sb-emulator\n";
  y += "    image: " + image("azure-messaging/servicebus-emulator:latest") + "\n";
  y += "    volumes:\n";
  y += "      - " + volume + ":/ServiceBus_Emulator/ConfigFiles\n";
  y += "    ports:\n";
  y += "      - \"127.0.0.1:" + std::to_string(host_port) + ":" + std::to_string(kContainerAmqpPort) + "\"\n";
  y += "    environment:\n";
  y += "      SQL_SERVER: sqledge\n";
  y += "      MSSQL_SA_PASSWORD: " + password + "\n";
  y += "      ACCEPT_EULA: \"Y\"\n";
  y += "    depends_on:\n";
  y += "      sqledge:\n";
  y += "        condition: service_healthy\n";
  y += "    networks: [sbnet]\n";
  y += "networks:\n";
  y += "  sbnet:\n";
  return y;
}

std::string config_json(const std::vector<EmulatorQueue>& queues) {
  Json list = Json::array();
  for (const auto& q : queues) {
    Json entry = Json::object();
    entry["Name"] = q.name;
    entry["Properties"] = queue_properties(q.requires_session, "PT5M");
    list.push_back(std::move(entry));
  }
  Json ns = Json::object();
  ns["Name"] = kNamespaceName;
  ns["Queues"] = std::move(list);
  Json user = Json::object();
  user["Namespaces"] = Json::array({std::move(ns)});
  user["Logging"] = Json{{"Type", "Console"}};
  Json doc = Json::object();
  doc["UserConfig"] = std::move(user);
  return jsonio::pretty(doc) + "\n";
}

Result<WrittenFiles> write_compose_files(const std::vector<EmulatorQueue>& queues, const fs::path& work,
                                         const fs::path& former, int host_port) {
  if (auto made = services::detail::ensure_private_dir(work); !made) {
    return Err(text::lossy_utf8(work.string()) + ": " + made.error());
  }
  carry_former(work, former);

  const fs::path compose = work / kComposeFile;
  std::error_code ec;
  // The compose file holds the SQL password, so an existing one is narrowed to its owner before
  // the new text is written. Checking the entry itself keeps the change from reaching a link's
  // target. An error here is ignored, and the write below reports its own.
  if (fs::is_regular_file(fs::symlink_status(compose, ec))) {
    fs::permissions(compose, fs::perms::owner_read | fs::perms::owner_write, ec);
  }
  if (auto w = jsonio::write_file_atomic(compose, compose_yaml(work, host_port),
                                         fs::perms::owner_read | fs::perms::owner_write);
      !w) {
    return w.failure();
  }

  std::vector<EmulatorQueue> list = queues;
  carry_over(work / kConfigFile, list);
  if (list.empty()) list.push_back({kDefaultQueue, false});
  WrittenFiles out;
  out.work_dir = work;
  // Names past the limit are recorded before resize discards them: with kMaxQueues + 2 entries,
  // the last two end up in dropped.
  for (std::size_t i = kMaxQueues; i < list.size(); ++i) out.dropped.push_back(list[i].name);
  if (list.size() > kMaxQueues) list.resize(kMaxQueues);

  if (auto w = jsonio::write_file_atomic(work / kConfigFile, config_json(list)); !w) return w.failure();
  return out;
}

Result<bool> add_queue_to_emulator_config(std::string_view raw, const fs::path& work) {
  const std::string name(text::trim_white_space(raw));
  if (!is_valid_queue_name(name)) {
    return Err("Invalid queue name '" + name +
               "': must start and end with a letter or digit, interior chars may be letters, digits, '_', '-', '.', "
               "or '/'.");
  }
  const fs::path config = work / kConfigFile;
  auto text = jsonio::read_regular_file(config);
  if (!text) return Err("Could not read config.json: " + text.error());
  auto parsed = jsonio::parse(*text);
  if (!parsed) return Err("Could not parse config.json: " + parsed.error());
  Json doc = std::move(*parsed);
  Json* ns = first_namespace(doc);
  if (!ns) return Err("Unexpected config.json shape");
  auto queues = ns->find("Queues");
  if (queues == ns->end() || !queues->is_array()) return Err("Unexpected config.json shape");
  for (const Json& q : *queues) {
    if (!q.is_object()) continue;
    auto n = q.find("Name");
    if (n != q.end() && n->is_string() && n->get<std::string>() == name) return false;
  }
  Json entry = Json::object();
  entry["Name"] = name;
  entry["Properties"] = queue_properties(false, "PT1M");
  // queues points into doc, so the new entry becomes part of the document written below and the
  // rest of the file's content is kept.
  queues->push_back(std::move(entry));
  if (auto w = jsonio::write_file_atomic(config, jsonio::pretty(doc) + "\n"); !w) {
    return Err("Could not write config.json: " + w.error());
  }
  return true;
}

Result<bool> patch_local_settings_conn_str(const fs::path& project, std::string* key_out) {
  // The key may name a setting that a connection refers to but "Values" lacks; the assignment
  // further down then creates it.
  const auto detected = services::sb_check::detect_sb_conn_str_key(project.string());
  const std::string key = detected ? detected->first : std::string(kDefaultConnKey);
  // Set before the first step that can return an error, so the caller can name the setting in that
  // case too.
  if (key_out) *key_out = key;
  auto text = services::settings_file::read_local_settings(project);
  if (!text) return text.failure();
  auto parsed = jsonio::parse(*text);
  if (!parsed) return parsed.failure();
  Json doc = std::move(*parsed);
  if (!doc.is_object()) return Err("local.settings.json is not a JSON object");
  auto values = doc.find("Values");
  if (values == doc.end() || values->is_null()) {
    doc["Values"] = Json::object();
    // The lookup is repeated because the old iterator was end() or may no longer hold after the
    // assignment.
    values = doc.find("Values");
  }
  if (!values->is_object()) return Err("\"Values\" in local.settings.json is not a JSON object");
  auto current_value = values->find(key);
  // A value that carries the marker is left alone and the file is not written; its key is not
  // compared with the current one.
  if (current_value != values->end() && current_value->is_string() &&
      current_value->get<std::string>().find(kEmulatorMarker) != std::string::npos) {
    return false;
  }
  (*values)[key] = emulator_connection_string();
  if (auto w = services::settings_file::edit_local_settings(project, jsonio::pretty(doc)); !w) return w.failure();
  return true;
}

}  // namespace services::sb_emulator_config
