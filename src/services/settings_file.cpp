/*
 * Reads and writes a project's local.settings.json as text, and derives an Azure link from its
 * values. Both public writers go through write_settings_text, which parses the text first, so text
 * that is not JSON never reaches the disk; they differ only in the detail function that writes it.
 * The link reader goes through read_local_settings, so a missing file (empty text) and a failed
 * read both end as no link.
 */
#include "services/settings_file.h"

#include "platform/json/json.h"
#include "platform/text/unicode.h"
#include "services/detail/definition_io.h"
#include "services/detail/setup_io.h"
#include "services/sb_check.h"
#include "services/workflow_scan.h"

namespace services::settings_file {

std::filesystem::path local_settings_path(const std::filesystem::path& project) {
  return workflows::resolve_logic_apps_dir(project) / "local.settings.json";
}

Result<std::string> read_local_settings(const std::filesystem::path& project) {
  const auto path = local_settings_path(project);
  // An absent file is a success with empty text, so a caller can tell it from a file that cannot
  // be read.
  if (!detail::exists_entry(path)) return std::string();
  auto text = detail::read_text(path);
  if (!text) return Err("Failed to read file: " + text.error());
  if (!text::is_valid_utf8(*text)) return Err("Failed to read file: stream did not contain valid UTF-8");
  return std::move(*text);
}

namespace {

Result<void> write_settings_text(const std::filesystem::path& project, std::string_view text, bool edit) {
  // PARSED serves only as a check: what goes to the file is TEXT itself, not a re-serialised
  // document.
  auto parsed = detail::parse_bounded(text);
  if (!parsed) return Err("Invalid JSON format: " + parsed.error());
  const std::filesystem::path file = local_settings_path(project);
  auto written = edit ? detail::write_edit(file, text) : detail::write_atomic(file, text);
  if (!written) return Err("Failed to write file: " + written.error());
  return Ok();
}

}  // namespace

Result<void> write_local_settings(const std::filesystem::path& project, std::string_view text) {
  return write_settings_text(project, text, false);
}

Result<void> edit_local_settings(const std::filesystem::path& project, std::string_view text) {
  return write_settings_text(project, text, true);
}

std::optional<config::WorkspaceLink> try_bootstrap_link(const std::filesystem::path& project) {
  auto text = read_local_settings(project);
  if (!text || text->empty()) return std::nullopt;
  auto doc = jsonio::parse(*text);
  if (!doc) return std::nullopt;
  // Stands in when Values is missing or not an object, so string_at needs no null test and simply
  // finds nothing.
  static const Json kNothing = Json::object();
  const Json* values = &kNothing;
  if (doc->is_object()) {
    auto it = doc->find("Values");
    if (it != doc->end() && it->is_object()) values = &*it;
  }
  // A setting of another type, such as a number, counts as absent.
  auto string_at = [&](const char* key) -> const Json* {
    auto it = values->find(key);
    return it != values->end() && it->is_string() ? &*it : nullptr;
  };
  const Json* sub = string_at("WORKFLOWS_SUBSCRIPTION_ID");
  const Json* rg = string_at("WORKFLOWS_RESOURCE_GROUP_NAME");
  if (!sub || !rg || sub->get_ref<const std::string&>().empty() || rg->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  config::WorkspaceLink link;
  link.subscription_id = sub->get<std::string>();
  link.resource_group = rg->get<std::string>();
  // An empty site name, as the default settings file holds it, leaves the link without an app name
  // instead of giving it an empty one.
  if (const Json* site = string_at("WEBSITE_SITE_NAME"); site && !site->get_ref<const std::string&>().empty()) {
    link.logic_app_name = site->get<std::string>();
  }
  const Json* ns = string_at("serviceBus_fullyQualifiedNamespace");
  if (!ns) ns = string_at("serviceBus_namespace");
  if (ns && !ns->get_ref<const std::string&>().empty()) {
    link.sb_namespace = sb_check::normalise_sb_fqdn(ns->get_ref<const std::string&>());
  }
  return link;
}

}  // namespace services::settings_file
