/*
 * Checks the pure helpers behind the web window, with no display or running page. Most tests feed
 * literal inputs to one helper and compare the exact text or verdict, so a change in escaping or
 * in the generated calls shows up here first. The asset tests look up embedded files by path, and
 * one compares their bytes with the source tree. The last test builds an icon from raw pixels and
 * releases it itself.
 */
#include "platform/web/script.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/web/app.h"
#include "platform/web/assets.h"
#include "platform/web/window.h"
#include "platform/web/window_config.h"

namespace {

TEST(JsString, EscapesEverythingThatCouldEndOrBendTheLiteral) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"a\nb\r\tc", R"("a\nb\r\tc")"},
      {std::string("nul\0here", 8), R"("nul\u0000here")"},
      {"\x1b\x7f", R"("\u001b\u007f")"},
      {"line\u2028sep\u2029", R"("line\u2028sep\u2029")"},
      {"</script><img src=x onerror=alert(1)>", R"("<\/script><img src=x onerror=alert(1)>")"},
      {"caf\xc3\xa9 \xe2\x9f\xb3", "\"caf\xc3\xa9 \xe2\x9f\xb3\""},
      {"bad \xff\xfe byte", "\"bad \xef\xbf\xbd\xef\xbf\xbd byte\""},
      {"cut \xe2\x9f", "\"cut \xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(web::js_string(c.in), c.out) << c.in;
}

TEST(PageScripts, CallTheRuntimeWithTheSourceAsOneLiteral) {
  EXPECT_EQ(web::run_script_script(7, web::ScriptMode::Reply, "reply(\"x\");"),
            R"(window.__vek.run(7, "reply", "reply(\"x\");");)");
  EXPECT_EQ(web::run_script_script(8, web::ScriptMode::Stream, ""), R"(window.__vek.run(8, "stream", "");)");
  EXPECT_EQ(web::run_script_script(9, web::ScriptMode::Fire, "a\u2028b"), R"(window.__vek.run(9, "fire", "a\u2028b");)");
  // Unlike a script or stylesheet, the patch goes in unquoted: its JSON text becomes the array
  // argument itself.
  EXPECT_EQ(web::apply_patch_script(R"([["rm",3]])"), R"(window.__vek.apply([["rm",3]]);)");
  EXPECT_EQ(web::stylesheet_script("a{content:\"\\\"}"), R"(window.__vek.style("a{content:\"\\\"}");)");
}

TEST(EnvelopeKind, ReadsTheKindOnlyFromTheRuntimesOwnEnvelopeShape) {
  EXPECT_EQ(web::envelope_kind(R"({"id":1,"kind":"ready","payload":{}})"), "ready");
  // The payload's escaped text also spells a kind of "ready"; the answer must still come from the
  // envelope's own field.
  EXPECT_EQ(web::envelope_kind(R"({"id":12,"kind":"event","payload":{"value":"\"kind\":\"ready\""}})"), "event");
  // A "kind" that is not right after the numeric id is not trusted.
  EXPECT_EQ(web::envelope_kind(R"({"id":"1","kind":"ready"})"), "");
  EXPECT_EQ(web::envelope_kind(R"({"x":1,"kind":"ready"})"), "");
  EXPECT_EQ(web::envelope_kind(R"({"id":3,"payload":{"kind":"ready"}})"), "");
  EXPECT_EQ(web::envelope_kind(""), "");
}

TEST(BrowserUri, AcceptsOnlyHttpAndHttpsWithAHost) {
  for (const char* yes : {"https://example.com/", "http://example.com", "HTTPS://Example.com/a?b#c"}) {
    EXPECT_TRUE(web::is_browser_uri(yes)) << yes;
  }
  for (const char* no : {"", "https://", "http:///etc/passwd", "file:///etc/passwd", "javascript:alert(1)",
                         "vek://app/index.html", "ftp://example.com/", "mailto:a@b.c", " https://x.y/"}) {
    EXPECT_FALSE(web::is_browser_uri(no)) << no;
  }
}

TEST(Assets, ServeTheShellRuntimeAndLibrariesUnderTheirPaths) {
  auto shell = web::find_asset("/index.html");
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->mime_type, "text/html; charset=utf-8");
  EXPECT_NE(shell->bytes.find(R"(<div id="vek-root">)"), std::string_view::npos);
  EXPECT_NE(shell->bytes.find(R"(<style id="vek-style">)"), std::string_view::npos);
  EXPECT_NE(shell->bytes.find("Content-Security-Policy"), std::string_view::npos);

  auto runtime = web::find_asset("runtime.js");
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->mime_type, "text/javascript; charset=utf-8");
  EXPECT_NE(runtime->bytes.find("window.__vek"), std::string_view::npos);

  // Lookup takes a path, so the origin is cut off the full URL first.
  auto url_path = [](std::string_view url) { return url.substr(web::kOrigin.size()); };
  for (auto url : {web::kD3Url, web::kHighlightUrl, web::kHighlightLightCssUrl, web::kHighlightDarkCssUrl}) {
    auto asset = web::find_asset(url_path(url));
    ASSERT_TRUE(asset) << url;
    EXPECT_GT(asset->bytes.size(), 1000u) << url;
  }
  // Dereferenced unchecked because the loop above has already asserted that this asset exists.
  EXPECT_NE(web::find_asset(url_path(web::kHighlightUrl))->bytes.find("window.hljs = hljs"), std::string_view::npos);
  EXPECT_FALSE(web::find_asset("missing.js"));
  EXPECT_FALSE(web::find_asset("../runtime.js"));
  EXPECT_FALSE(web::find_asset(""));
}

// An edit of a page file must reach the binary on the next build, however
// the build batches its sources.
TEST(Assets, AreThePageFilesAsTheyAreNow) {
  for (const char* name : {"shell.html", "runtime.js"}) {
    std::ifstream in(std::filesystem::path(VEK_SOURCE_DIR) / "platform/web" / name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    std::ostringstream file;
    file << in.rdbuf();
    // The shell is served under another name than its source file has.
    const auto asset = web::find_asset(std::string(name) == "shell.html" ? "index.html" : name);
    ASSERT_TRUE(asset) << name;
    // A plain == keeps a mismatch from printing both whole files.
    EXPECT_TRUE(asset->bytes == file.str()) << name << " is embedded as it was at an earlier build";
  }
}

TEST(WindowIcon, CopiesAWellFormedRgbaBufferAndRefusesAMisSizedOne) {
  // Two pixels of four bytes make 8; the second is blue with alpha 0, so its colour must survive
  // full transparency.
  web::RgbaImage image{2, 1, {255, 0, 0, 255, 0, 0, 255, 0}};
  GdkPixbuf* icon = web::make_icon(image);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 2);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 1);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  const guint8* pixels = gdk_pixbuf_read_pixels(icon);
  EXPECT_EQ(std::vector<guint8>(pixels, pixels + 8), image.pixels);
  // The pixel pointer belongs to the icon, so the release comes after the comparison.
  g_object_unref(icon);

  // 2 x 2 x 4 needs 16 bytes, and this buffer is one short.
  EXPECT_EQ(web::make_icon(web::RgbaImage{2, 2, std::vector<std::uint8_t>(15, 0)}), nullptr);
  EXPECT_EQ(web::make_icon(web::RgbaImage{0, 0, {}}), nullptr);
  // The product -1 x -4 x 4 is 16, matching the buffer, so a size check alone would accept it.
  EXPECT_EQ(web::make_icon(web::RgbaImage{-1, -4, std::vector<std::uint8_t>(16, 0)}), nullptr);
}

}  // namespace
