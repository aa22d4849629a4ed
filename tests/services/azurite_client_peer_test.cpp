/*
 * Exercises the blob client against a running Azurite, covering what scripted replies cannot: real
 * signatures, paging and error bodies. The fixture shares one instance across its tests, and each
 * test works in containers of its own. The client's settings are global to the process, so SetUp
 * restores them before each test and a test that needs a small page or another key calls configure
 * again. The last test starts a separate instance because it has to stop it.
 */
#include "services/azurite_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/azurite.h"
#include "tests/support/test_env.h"

namespace {

using namespace azurite_client;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// One Azurite for the whole suite; each test uses its own containers.
class AzuriteClientPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { azurite_ = new peers::Azurite(); }
  static void TearDownTestSuite() {
    // The defaults go back in so that other suites in the same process don't inherit this
    // instance's key.
    configure(BlobSettings{});
    delete azurite_;
    azurite_ = nullptr;
  }
  void SetUp() override {
    // This undoes what the previous test configured, such as a page size of 2 or a wrong key.
    configure(settings_for(*azurite_));
    port_ = azurite_->blob_port();
  }

  // Everything but the key stays at its default, so callers can change one field and pass the
  // result to configure.
  static BlobSettings settings_for(const peers::Azurite& a) {
    BlobSettings s;
    s.account_key = a.key();
    return s;
  }

  std::vector<std::string> names(const std::string& container) {
    auto all = list_all_blobs(port_, container);
    // An ASSERT would not compile here, since it returns without a value. A failed listing is
    // therefore recorded as a test failure and gives an empty list.
    EXPECT_TRUE(all) << all.error();
    std::vector<std::string> out;
    if (all) {
      for (const auto& b : *all) out.push_back(b.name);
    }
    return out;
  }

  static peers::Azurite* azurite_;
  int port_ = 0;
};

peers::Azurite* AzuriteClientPeer::azurite_ = nullptr;

TEST_F(AzuriteClientPeer, BlobsRoundTripWithAwkwardNames) {
  ASSERT_TRUE(create_container(port_, "roundtrip"));
  ASSERT_TRUE(create_container(port_, "roundtrip"));  // existing: still success
  auto containers = list_containers(port_);
  ASSERT_TRUE(containers) << containers.error();
  EXPECT_NE(std::find(containers->begin(), containers->end(), "roundtrip"), containers->end());

  test_env::TempDir dir;
  const std::string text = "héllo\n";
  // The names cover a space, non-ASCII letters, an ampersand and a dot segment, each of which
  // could break the signature or the XML listing if encoded differently on the two sides. Sizes
  // are in bytes: "héllo\n" has six characters but counts 7.
  const struct {
    std::string name;
    std::string bytes;
  } blobs[] = {{"in/a b ü~.txt", text}, {"empty.bin", ""}, {"r&d/x.txt", "<xml/> & more"}, {"a/../b", "dots"}};
  for (const auto& b : blobs) {
    auto up = upload_blob_bytes_sync(port_, "roundtrip", b.name, b.bytes);
    ASSERT_TRUE(up) << b.name << ": " << up.error();
  }
  auto listed = list_blobs(port_, "roundtrip");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_THAT(*listed, UnorderedElementsAre(BlobInfo{"in/a b ü~.txt", text.size()}, BlobInfo{"empty.bin", 0},
                                            BlobInfo{"r&d/x.txt", 13}, BlobInfo{"a/../b", 4}));
  for (const auto& b : blobs) {
    // The destination starts out longer than each blob, so a download that failed to truncate
    // would leave old text behind; the empty blob shows this most clearly.
    const auto dest = dir.write("out", "old contents that are longer than the blob");
    auto down = download_blob(port_, "roundtrip", b.name, dest);
    ASSERT_TRUE(down) << b.name << ": " << down.error();
    EXPECT_EQ(test_env::read_file(dest), b.bytes) << b.name;
  }
  // A file read from disk goes up the same way.
  ASSERT_TRUE(upload_blob(port_, "roundtrip", dir.write("local.json", "{}"), "in/local.json"));
  EXPECT_FALSE(upload_blob(port_, "roundtrip", dir.path() / "missing", "x"));

  ASSERT_TRUE(delete_blob(port_, "roundtrip", "in/a b ü~.txt"));
  ASSERT_TRUE(delete_blob(port_, "roundtrip", "in/a b ü~.txt"));  // gone already: success
  auto missing = download_blob(port_, "roundtrip", "in/a b ü~.txt", dir.path() / "never");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("HTTP 404 Not Found: ", 0), 0u) << missing.error();
}

TEST_F(AzuriteClientPeer, ClearFollowsEveryListingPage) {
  BlobSettings s = settings_for(*azurite_);
  // With two blobs to a page, the five uploads need three pages of 2, 2 and 1. The setting applies
  // to the walk behind clear_container, not to list_blobs.
  s.walk_page_size = 2;
  configure(s);
  ASSERT_TRUE(create_container(port_, "clearme"));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(upload_blob_bytes_sync(port_, "clearme", "f/" + std::to_string(i), "x"));
  auto first_page = list_blobs(port_, "clearme");  // the plain listing is one page, sized by the service
  ASSERT_TRUE(first_page);
  EXPECT_EQ(first_page->size(), 5u);
  auto cleared = clear_container(port_, "clearme");
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*cleared, 5u);
  EXPECT_TRUE(names("clearme").empty());
  auto none = clear_container(port_, "clearme");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  // An empty container clears with a count of 0, but a container that doesn't exist is an error.
  auto absent = clear_container(port_, "no-such-container");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().rfind("HTTP 404 Not Found: ", 0), 0u) << absent.error();
}

TEST_F(AzuriteClientPeer, RenamesVirtualFoldersSafely) {
  BlobSettings s = settings_for(*azurite_);
  s.walk_page_size = 2;  // the target check must see every page
  configure(s);
  ASSERT_TRUE(create_container(port_, "folders"));
  // Each blob holds its own original name, so its content later proves where it came from.
  // "ab/keep.txt" begins with "a" but not with "a/", and must stay put when folder a moves.
  for (const std::string n : {"a/1.txt", "a/sub/2.txt", "ab/keep.txt", "b/1.txt", "c/.keep"}) {
    ASSERT_TRUE(upload_blob_bytes_sync(port_, "folders", n, n));
  }
  const auto before = names("folders");

  auto inside = rename_virtual_folder(port_, "folders", "a", "a/b");
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error(), "Cannot move 'a' inside itself ('a/b')");
  // Moving a to b would turn a/1.txt into b/1.txt, which is taken. The check has to come before
  // the first copy, since the names are compared afterwards to show that nothing moved.
  auto clash = rename_virtual_folder(port_, "folders", "a", "b");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(), "Destination 'b/1.txt' already exists — rename aborted");
  EXPECT_EQ(names("folders"), before);
  // Spaces and the trailing slash are stripped before comparing, so this is a move onto itself and
  // succeeds with 0 blobs.
  auto same = rename_virtual_folder(port_, "folders", " a/ ", "a");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, 0u);
  auto nothing = rename_virtual_folder(port_, "folders", "zz", "yy");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "No folder 'zz/' in container 'folders'");

  // The prefix "a/" is swapped for "moved/x/", so a/sub/2.txt becomes moved/x/sub/2.txt and deeper
  // levels are kept.
  auto moved = rename_virtual_folder(port_, "folders", "a", "moved/x/");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, 2u);
  EXPECT_THAT(names("folders"),
              ElementsAre("ab/keep.txt", "b/1.txt", "c/.keep", "moved/x/1.txt", "moved/x/sub/2.txt"));
  test_env::TempDir dir;
  ASSERT_TRUE(download_blob(port_, "folders", "moved/x/sub/2.txt", dir.path() / "f"));
  EXPECT_EQ(test_env::read_file(dir.path() / "f"), "a/sub/2.txt");
}

TEST_F(AzuriteClientPeer, AWrongKeyGetsTheServersMessage) {
  BlobSettings s = settings_for(*azurite_);
  s.account_key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
  configure(s);
  auto listed = list_containers(port_);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().rfind("HTTP 403 Forbidden: ", 0), 0u) << listed.error();
  // There must be text after the status, taken out of its XML element, and it must not repeat the
  // key.
  EXPECT_GT(listed.error().size(), std::string("HTTP 403 Forbidden: ").size());
  EXPECT_EQ(listed.error().find("<Message>"), std::string::npos);
  EXPECT_EQ(listed.error().find(s.account_key), std::string::npos);
}

TEST_F(AzuriteClientPeer, AStoppedAzuriteIsNotResponding) {
  // Stopping the shared instance would break the other tests, so this one has its own, with its
  // own key and port.
  peers::Azurite own;
  configure(settings_for(own));
  port_ = own.blob_port();
  // A success first shows that the later failure comes from the stop and not from the setup.
  ASSERT_TRUE(create_container(port_, "short-lived"));
  own.stop();
  auto listed = list_blobs(port_, "short-lived");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().rfind("Azurite is not responding on 127.0.0.1:" + std::to_string(own.blob_port()), 0), 0u)
      << listed.error();
  EXPECT_NE(listed.error().find("Click ⟳ Reset next to Azurite"), std::string::npos);
}

}  // namespace
