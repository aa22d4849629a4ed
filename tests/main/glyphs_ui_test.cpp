// Every character outside ASCII that the program's sources put on screen is
// drawn by an installed font, in a real window with the application's
// stylesheet under a private Xvfb: each one is painted onto a canvas in the
// page's own font and compared with the box drawn for characters no font has.
//
// The child is this same test binary re-run with VEK_WINDOW_CHILD set.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/ui/element.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/test_env.h"
#include "tests/support/window_child.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The UTF-8 sequences of every character above ASCII in the sources' texts
// (C++ and the stylesheet), without the marks that only modify the
// character before them (variation selectors, the zero-width joiner).
std::set<std::string> characters_in_sources() {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(VEK_SOURCE_DIR) / "src")) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h" && ext != ".css") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    for (size_t i = 0; i < text.size();) {
      const auto lead = static_cast<unsigned char>(text[i]);
      const size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      const std::string ch = text.substr(i, len);
      i += len;
      if (len == 1 || ch == "\xEF\xB8\x8F" || ch == "\xEF\xB8\x8E" || ch == "\xE2\x80\x8D") continue;
      out.insert(ch);
    }
  }
  return out;
}

TEST(GlyphsWindowChild, Run) {
  if (!window_child::is_child()) GTEST_SKIP() << "runs only as the child of the window tests";
  window_child::run("Glyphs", 800, 600, [] { return ui::div().id("main")("ready"); });
}

TEST(GlyphsWindow, EveryCharacterTheProgramShowsIsDrawn) {
  const std::set<std::string> characters = characters_in_sources();
  ASSERT_GT(characters.size(), 20u) << "the sources' texts were not found";
  test_env::TempDir temp;
  auto child = window_child::open(temp.path());
  if (!child) return;
  auto& control = child->control();
  const std::uint64_t window = child->window();
  control.eval(window, window_driver::until("document.getElementById('main') !== null"));
  control.eval(window, "await document.fonts.ready; return 1;");

  // Two unassigned code points draw the same box when the engine has no
  // glyph; a character drawing that same picture is not drawn by any font.
  const json missing = control.eval(window, "const characters = " + json(characters).dump() + ";" + R"js(
    const canvas = document.createElement('canvas');
    canvas.width = 48; canvas.height = 48;
    const g = canvas.getContext('2d', {willReadFrequently: true});
    g.font = '32px ' + getComputedStyle(document.body).fontFamily;
    g.textBaseline = 'top';
    const picture = (ch) => {
      g.clearRect(0, 0, 48, 48);
      g.fillText(ch, 4, 4);
      return Array.from(g.getImageData(0, 0, 48, 48).data).join(',');
    };
    const none = picture('\u0378');
    if (picture('\u0379') !== none) return {error: 'unassigned code points draw differently'};
    return {missing: characters.filter((ch) => picture(ch) === none)};
  )js");
  ASSERT_FALSE(missing.contains("error")) << missing.dump();
  EXPECT_EQ(missing["missing"], json::array()) << "characters that no installed font draws";
}

}  // namespace
