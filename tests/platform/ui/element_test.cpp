// The markup builder: what reaches the page for attributes, classes, styles,
// handlers and the raw-HTML slot.
#include "platform/ui/element.h"

#include <gtest/gtest.h>

#include "platform/ui/html.h"

namespace {

// A refused attribute name leaves no attribute at all, while a refused URL keeps the attribute
// with about:blank as its value.
TEST(Element, AttributesThatWouldRunScriptAreRefused) {
  struct Case {
    std::string name;
    std::string value;
    std::optional<std::string> kept;
  };
  // The scheme is recognised despite leading blanks, mixed case or a tab inside it. It counts only
  // at the start of the URL, so "javascript:" in a query is kept, and data: depends on its type:
  // HTML is replaced, the PNG stays.
  const Case cases[] = {
      {"onclick", "alert(1)", std::nullopt},
      {"ONLOAD", "alert(1)", std::nullopt},
      {"bad name", "x", std::nullopt},
      {"href", "javascript:alert(1)", "about:blank"},
      {"href", "  JaVa\tScRiPt:alert(1)", "about:blank"},
      {"src", "data:text/html,<script>", "about:blank"},
      {"src", "data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
      {"href", "https://example.test/a?b=javascript:", "https://example.test/a?b=javascript:"},
      {"href", "docs/javascript", "docs/javascript"},
      {"data-name", "<b>", "<b>"},
  };
  for (const auto& c : cases) {
    auto e = ui::div().attr(c.name, c.value);
    auto got = e.attr_value(c.name);
    // Copying into a std::string gives both sides of the compare the same optional type.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.kept) << c.name << "=" << c.value;
  }
}

TEST(Element, ClassesStylesAndHandlersBuildTheirAttributes) {
  auto e = ui::button()
               .cls("btn")
               .cls("btn-run btn")
               .cls("active", false)
               .style("width", "30%")
               .style("color", "red")
               .on_click([] {})
               .on_keydown([](const ui::Event&) {})
               .on_click([] {})
               .stop("click")
               .prevent("keydown");
  // The second "btn" is dropped as a duplicate, and a class added with false never appears.
  EXPECT_EQ(e.attr_value("class"), "btn btn-run");
  EXPECT_EQ(e.attr_value("style"), "width: 30%; color: red;");
  // Two click handlers were added, but the event is named once, in the order of first use.
  EXPECT_EQ(e.attr_value("data-vek-on"), "click keydown");
  EXPECT_EQ(e.attr_value("data-vek-stop"), "click");
  EXPECT_EQ(e.attr_value("data-vek-prevent"), "keydown");
}

TEST(Element, RawHtmlReplacesChildrenAndIsTheOnlyMarkupSlot) {
  // Raw HTML discards the child added before it and makes the element ignore the one added after.
  auto e = ui::pre()("text child").raw_html("<span class=\"hl\">x</span>")("ignored");
  EXPECT_TRUE(e.has_raw_html());
  EXPECT_TRUE(e.children().empty());
  EXPECT_EQ(e.text(), "<span class=\"hl\">x</span>");
}

TEST(Html, JsonStringsAreSafeInsideScriptsAndValidUtf8) {
  EXPECT_EQ(ui::json_string("</script>&\"\\\n"), "\"\\u003c/script\\u003e\\u0026\\\"\\\\\\n\"");
  EXPECT_EQ(ui::json_string("a\xE2\x80\xA8" "b"), "\"a\\u2028b\"");
  EXPECT_EQ(ui::json_string("caf\xC3\xA9 \xFF"), "\"caf\xC3\xA9 \\ufffd\"");
  // Each of the three bytes is replaced on its own, so one surrogate gives three marks.
  EXPECT_EQ(ui::json_string("\xED\xA0\x80"), "\"\\ufffd\\ufffd\\ufffd\"");  // a lone surrogate
  EXPECT_EQ(ui::escape_html("<a href='x'>&</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;&lt;/a&gt;");
}

}  // namespace
