/*
 * Exercises the config file through its whole cycle: parsing, loading, saving, in-place updates
 * and the folder picker. The fixture deletes the config folder before each of its tests, so each
 * starts without a file. Tests that need particular content write raw text first, then go through
 * load, save or update and compare either the struct or the exact bytes on disk. The picker test
 * stands apart and uses fake dialogs on a test loop.
 */
#include "services/config.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "platform/rt/loop.h"
#include "platform/web/fake_dialogs.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using services::config::AppConfig;
using services::config::WorkspaceLink;
namespace config = services::config;

// Writes the bytes directly instead of through config::save, which lets a test plant text that
// save would not produce. The folder has to be created first because SetUp removed it.
void write_config(const std::string& text) {
  fs::create_directories(config::config_path().parent_path());
  std::FILE* f = std::fopen(config::config_path().c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

WorkspaceLink link(std::string sub, std::string rg) {
  WorkspaceLink l;
  l.subscription_id = std::move(sub);
  l.resource_group = std::move(rg);
  return l;
}

class ConfigTest : public ::testing::Test {
 protected:
  // Removing the whole folder also clears the .bad copies of earlier tests, whose presence would
  // shift the numbered suffixes. The error_code overload reports a failure in ec instead of
  // throwing.
  void SetUp() override {
    std::error_code ec;
    fs::remove_all(config::config_path().parent_path(), ec);
  }
};

TEST_F(ConfigTest, PathIsUnderTheXdgConfigFolder) {
  EXPECT_EQ(config::config_path(), fs::path(std::getenv("XDG_CONFIG_HOME")) / "vek-runner" / "config.json");
}

TEST_F(ConfigTest, MissingFileLoadsEmptyAndFirstSaveCreatesTheFilePrivate) {
  EXPECT_EQ(config::load(), AppConfig{});
  config::save(AppConfig{});
  // The two required sections are written even when empty, while the optional graph_prefs and
  // last_payloads are left out.
  EXPECT_EQ(test_env::read_file(config::config_path()), "{\n  \"recent_dirs\": [],\n  \"workspace_links\": {}\n}");
  struct stat st {};
  ASSERT_EQ(::stat(config::config_path().c_str(), &st), 0);
  // The mask strips the file type bits from st_mode and leaves only the permissions, here read and
  // write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigTest, InvalidTextsReadAsInvalid) {
  const char* cases[] = {
      R"({"workspace_links": {}})",                                          // no recent_dirs
      R"({"recent_dirs": []})",                                              // no workspace_links
      R"({"recent_dirs": [], "recent_dirs": [], "workspace_links": {}})",    // duplicated key
      R"({"recent_dirs": [1], "workspace_links": {}})",                      // wrong element type
      R"({"recent_dirs": null, "workspace_links": {}})",                     // null list
      R"({"recent_dirs": [], "workspace_links": {"/p": {"subscription_id": "s"}}})",  // link lacks rg
      R"({"recent_dirs": [], "workspace_links": {"/p": {"subscription_id": null, "resource_group": "r"}}})",
      R"({"recent_dirs": [], "workspace_links": {}, "graph_prefs": {"/p": {"excluded_nodes": null}}})",
      R"({"recent_dirs": [], "workspace_links": {}} x)",                     // trailing text
      "{\"recent_dirs\": [\"\xff\"], \"workspace_links\": {}}",              // bad UTF-8
      R"([])",
  };
  // parse must reject the whole text for one bad member, even when the rest is well formed.
  for (const char* text : cases) EXPECT_FALSE(config::parse(text).ok()) << text;
}

TEST_F(ConfigTest, ReadsOptionalMembersAndDropsUnknownKeysOnSave) {
  write_config(R"({
    "recent_dirs": ["/a"], "theme": "dark",
    "workspace_links": {"/a": {"subscription_id": "s", "resource_group": "r", "logic_app_name": null,
                               "sb_namespace": "ns.example", "extra": [1]}},
    "graph_prefs": {"/a": {}},
    "last_payloads": {"/a": {"wf": "{\"k\":1}"}}
  })");
  AppConfig c = config::load();
  ASSERT_EQ(c.recent_dirs, std::vector<std::string>{"/a"});
  const WorkspaceLink& link = c.workspace_links.at("/a");
  EXPECT_EQ(link.subscription_id, "s");
  // A null member and an absent one both read as no value. The saved text below still writes null
  // for logic_app_name and leaves tenant_id out.
  EXPECT_FALSE(link.logic_app_name.has_value());
  EXPECT_FALSE(link.tenant_id.has_value());
  EXPECT_EQ(c.get_last_payload("/a", "wf"), "{\"k\":1}");
  EXPECT_EQ(c.get_last_payload("/a", "other"), std::nullopt);
  // "/b" has no entry in graph_prefs, so the lookup gives default preferences.
  EXPECT_EQ(c.get_graph_prefs("/b"), config::GraphPrefs{});

  config::save(c);
  // The comparison is byte for byte, so it fixes indentation and member order as well. The unknown
  // "theme" and "extra" are gone, while the empty graph_prefs entry of "/a" survives.
  EXPECT_EQ(test_env::read_file(config::config_path()),
            "{\n"
            "  \"recent_dirs\": [\n    \"/a\"\n  ],\n"
            "  \"workspace_links\": {\n    \"/a\": {\n"
            "      \"subscription_id\": \"s\",\n      \"resource_group\": \"r\",\n"
            "      \"logic_app_name\": null,\n      \"sb_namespace\": \"ns.example\"\n    }\n  },\n"
            "  \"graph_prefs\": {\n    \"/a\": {}\n  },\n"
            "  \"last_payloads\": {\n    \"/a\": {\n      \"wf\": \"{\\\"k\\\":1}\"\n    }\n  }\n"
            "}");
}

TEST_F(ConfigTest, PushDirKeepsFiveNewestWithoutDuplicates) {
  AppConfig c;
  c.recent_dirs = {"/1", "/2", "/3", "/4", "/5", "/6", "/7"};  // a hand edit keeps seven until a push
  // Moving "/3" to the front keeps seven entries, and the cut to five then drops "/6" and "/7".
  c.push_dir("/3");
  EXPECT_EQ(c.recent_dirs, (std::vector<std::string>{"/3", "/1", "/2", "/4", "/5"}));
  // A new folder goes to the front of a full list, so the last entry, "/5", falls out.
  c.push_dir("/new");
  EXPECT_EQ(c.recent_dirs, (std::vector<std::string>{"/new", "/3", "/1", "/2", "/4"}));
  c.push_dir("/new");
  EXPECT_EQ(c.recent_dirs.front(), "/new");
  EXPECT_EQ(std::count(c.recent_dirs.begin(), c.recent_dirs.end(), "/new"), 1);
}

TEST_F(ConfigTest, InvalidFileIsMovedAsideBeforeItIsReplaced) {
  // The comma before the closing brace makes the text invalid JSON, although its members are fine.
  const std::string broken = R"({"recent_dirs": ["/mine"], "workspace_links": {},})";
  write_config(broken);
  EXPECT_EQ(config::load(), AppConfig{});
  EXPECT_EQ(test_env::read_file(config::config_path()), broken);  // reading leaves it alone
  AppConfig c;
  c.push_dir("/next");
  // Saving must first move the unreadable file to the name ending in .bad, or the user's "/mine"
  // entry would be lost under the new content.
  config::save(c);
  fs::path aside = config::config_path();
  aside += ".bad";
  EXPECT_EQ(test_env::read_file(aside), broken);
  EXPECT_EQ(config::load().recent_dirs, std::vector<std::string>{"/next"});
}

TEST_F(ConfigTest, EveryInvalidFileIsKeptBesideTheEarlierOnes) {
  // The first two texts fail on a trailing comma. The third is valid JSON whose recent_dirs has
  // the wrong type and which lacks workspace_links; it must be kept just the same.
  const std::string broken[] = {R"({"recent_dirs": ["/first"],})", R"({"recent_dirs": ["/second"],})",
                                R"({"recent_dirs": "/third"})"};
  for (const auto& text : broken) {
    write_config(text);
    // Each round overwrites the valid file left by the previous update with invalid text. The
    // update then starts from an empty config, which is why only "/saved" is left at the end.
    config::update([](AppConfig& c) { c.push_dir("/saved"); });
  }
  const fs::path base = config::config_path();
  const std::pair<const char*, const std::string*> copies[] = {
      {".bad", &broken[0]}, {".bad-2", &broken[1]}, {".bad-3", &broken[2]}};
  for (const auto& [suffix, text] : copies) {
    fs::path aside = base;
    aside += suffix;
    EXPECT_EQ(test_env::read_file(aside), *text) << suffix;
  }
  EXPECT_EQ(config::load().recent_dirs, std::vector<std::string>{"/saved"});
}

TEST_F(ConfigTest, UpdatesFromTwoStaleCopiesKeepBothLinks) {
  // Two windows loaded their copies before either saved.
  AppConfig window_a = config::load();
  AppConfig window_b = config::load();
  // update applies the change to what the file holds now, not to the copy the window loaded
  // earlier, and returns the result.
  window_a = config::update([](AppConfig& c) { c.workspace_links["/a"] = link("sa", "ra"); });
  window_b = config::update([](AppConfig& c) { c.workspace_links["/b"] = link("sb", "rb"); });
  AppConfig now = config::load();
  EXPECT_EQ(now.workspace_links.size(), 2u);
  // The second update returns both links, so the window that made it is current again without
  // another load.
  EXPECT_EQ(window_b, now);
}

// Four threads make ten updates each, and t * 10 + i gives the distinct names 0 to 39. If two
// updates read the same state and both saved, one name would be missing from the 40.
TEST_F(ConfigTest, ConcurrentUpdatesLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        config::update([&](AppConfig& c) { c.set_last_payload("/p", std::to_string(t * 10 + i), "x"); });
      }
    });
  }
  // The threads must be finished before the file is read, or the count could be taken too early.
  for (auto& th : threads) th.join();
  EXPECT_EQ(config::load().last_payloads.at("/p").size(), 40u);
}

TEST(PickFolder, AsksWithItsTitleAndYieldsTheFolderAsText) {
  rt::TestLoop loop;
  web::FakeDialogs dialogs;
  struct Case {
    std::optional<fs::path> chosen;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {fs::path("/home/me/order-flow"), "/home/me/order-flow"},
      {fs::path("/home/me/caf\xe9"), "/home/me/caf\xef\xbf\xbd"},  // Latin-1 byte -> U+FFFD
      {std::nullopt, std::nullopt},                                // cancelled
  };
  for (const auto& c : cases) {
    // The answer has to be queued before pick_folder runs; a nullopt answer stands for a cancelled
    // dialog.
    dialogs.answer_next(c.chosen);
    EXPECT_EQ(loop.block_on(config::pick_folder(nullptr, fs::path("/start"))), c.text);
  }
  // The cancelled case counts as a request too, so three cases give three entries.
  ASSERT_EQ(dialogs.requests().size(), 3u);
  EXPECT_EQ(dialogs.requests()[0].title, "Select VEK Platform folder");
  EXPECT_EQ(dialogs.requests()[0].folder, fs::path("/start"));
  EXPECT_EQ(dialogs.requests()[0].kind, web::DialogKind::Folder);
}

}  // namespace
