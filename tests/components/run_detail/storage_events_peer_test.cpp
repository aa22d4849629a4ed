// The storage events of a run read from the real Azurite's debug log: a blob
// upload (PUT 201) through the program's blob client and, through `az`, an
// entity read from a table that does not exist (404 TableNotFound, the one
// failure the strip marks as expected).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "components/run_detail/storage_events.h"
#include "platform/proc/capture.h"
#include "platform/text/time.h"
#include "services/azurite_client.h"
#include "tests/support/azurite.h"
#include "tests/support/test_env.h"

namespace {

namespace rd = components::run_detail;

// Returns an empty vector when the file can't be opened, so a missing log shows up in the test as
// expectations that find no events.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(StorageEventsPeerTest, RealDebugLogGivesTheUploadAndTheExpectedTableMiss) {
  test_env::TempDir dir;
  const auto log_path = dir.path() / "debug.log";
  peers::AzuriteOptions options;
  options.debug_log = log_path;
  peers::Azurite azurite(options);
  // The window opens one second before the first request, which leaves room for timestamps that
  // fall in the same second as the start.
  const std::string start = text::format_rfc3339(std::chrono::system_clock::now() - std::chrono::seconds(1));

  const int port = azurite.blob_port();
  ASSERT_TRUE(azurite_client::create_container(port, "inbox").ok());
  ASSERT_TRUE(azurite_client::upload_blob_bytes_sync(port, "inbox", "order.json", std::string("{}")).ok());
  const std::string connection = "DefaultEndpointsProtocol=http;AccountName=" + azurite.account() +
                                 ";AccountKey=" + azurite.key() + ";TableEndpoint=" + azurite.table_endpoint() + ";";
  // The config directory sits inside the temp dir, so `az` neither reads nor changes the user's
  // own settings.
  auto shown = proc::run_capture(
      proc::Command{{"az", "storage", "entity", "show", "-t", "missingtable", "--partition-key", "p", "--row-key", "r",
                     "--connection-string", connection, "-o", "none"},
                    {{"AZURE_CONFIG_DIR", (dir.path() / "az").string()}, {"AZURE_CORE_COLLECT_TELEMETRY", "no"}}},
      std::chrono::seconds(120));
  // The lookup itself is meant to end in a 404, so this checks that the command could be run, not
  // that the entity was found.
  ASSERT_TRUE(shown.ok()) << shown.error();

  std::vector<std::string> texts;
  // With no end time the window stays open, so both the uploads and the later table read fall
  // inside it.
  for (const auto& s : rd::summarize_storage_events(rd::storage_events_for_run(lines_of(log_path), start, std::nullopt))) {
    // An event without an error code keeps the space after its status, as in "PUT inbox → 201 ",
    // and the exact comparisons below rely on that. A request with no status prints "…".
    texts.push_back(s.method + " " + s.url + " → " + (s.status ? std::to_string(*s.status) : "…") + " " +
                    s.error_code.value_or("") + (rd::is_error_event(s) ? " error" : "") +
                    (rd::is_expected_event(s) ? " expected" : ""));
  }
  std::ostringstream all;
  for (const auto& t : texts) all << t << "\n";
  EXPECT_NE(std::find(texts.begin(), texts.end(), "PUT inbox → 201 "), texts.end()) << all.str();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "PUT inbox/order.json → 201 "), texts.end()) << all.str();
  bool table_miss = false;
  // The prefix stops at the parenthesis, leaving the key part of the URL unpinned. The suffix also
  // proves the miss isn't counted as an error, since that would put " error" before " expected".
  for (const auto& t : texts) table_miss = table_miss || (t.starts_with("GET missingtable(") && t.ends_with("→ 404 TableNotFound expected"));
  EXPECT_TRUE(table_miss) << all.str();
}

}  // namespace
