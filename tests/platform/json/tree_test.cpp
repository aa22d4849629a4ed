/*
 * Holds the lightweight tree to the behaviour of the ordinary reader and then checks what the tree
 * offers by itself. The first test parses each text both ways with the same options and wants
 * equal values or equal error messages, so its table needs no expected results. The second walks
 * one document through nodes and checks typed access, strings that point into the text, and nodes
 * that outlive a move of their tree.
 */
#include "platform/json/tree.h"

#include <gtest/gtest.h>

namespace {

// The tree reads what the reader reads: the same value of the same kinds
// through to_json, or the same refusal.
TEST(JsonTree, AgreesWithTheReaderOnEveryText) {
  // A row holds only input: what the reader does with it is the expectation.
  struct Case {
    std::string text;
    jsonio::ParseOptions options;
  };
  std::string big = "{";
  // Gives k0 to k39 with a comma after each, so the rows below can append k20 as a repeat or k40
  // as a new key.
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  const Case cases[] = {
      {"\xEF\xBB\xBF { \"z\": 1, \"a\": [true, false, null], \"m\": -2, \"f\": 1.5e2, \"z0\": -0,"
       " \"big\": 18446744073709551615, \"huge\": 18446744073709551616, \"neg\": -9223372036854775809,"
       " \"tiny\": 1e-400, \"s\": \"\\u00e9\\ud83d\\ude00\\n\\/\", \"\\t\": \"\xC3\xA9\" }\n", {}},
      {R"({"a":{"b":[[],{},[{"c":"d"}]]},"e":[1,[2,[3]]]})", {}},
      {"\"top\"", {}},
      {"7", {.max_depth = 0}},
      {R"({"a":1,"b":0,"a":{"x":2}})", {}},
      {R"({"a":1,"a":2})", {.reject_duplicate_keys = true}},
      {big + "\"k20\":\"x\"}", {}},
      {big + "\"k20\":\"x\"}", {.reject_duplicate_keys = true}},
      {big + "\"k40\":\"x\"}", {.reject_duplicate_keys = true}},
      {R"({"a\u0062":1,"ab":2})", {.reject_duplicate_keys = true}},
      {R"({"a":{"b":1}})", {.max_depth = 1}},
      {std::string(257, '[') + std::string(257, ']'), {}},
      {"{\n  \"a\": 1,\n  \"b\": 2,\n}", {}},
      {"[1,\n 2,\n ]", {}},
      {"{\"a\" 1}", {}},
      {"{\"a\":1 \"b\":2}", {}},
      {"[1, 2", {}},
      {"", {}},
      {"{'a':1}", {}},
      {"[01]", {}},
      {"[-]", {}},
      {"[1.]", {}},
      {"[1e+]", {}},
      {"[1e999]", {}},
      {"[-1e999]", {}},
      {"[" + std::string(400, '9') + "]", {}},
      {"[" + std::string(300, '9') + "]", {}},
      {"[tru]", {}},
      {"{} {}", {}},
      {"[\"a\tb\"]", {}},
      {"[\"\\x\"]", {}},
      {"[\"\\u12\"]", {}},
      {"[\"\\udc00\"]", {}},
      {"[\"\\ud800\"]", {}},
      {"[\"\\ud800\\u0041\"]", {}},
      {"[\"\xC3\"]", {}},
      {"[\"\xED\xA0\x80\"]", {}},
      {"[\"unterminated", {}},
      {"{\"\xC3\xA9\": x}", {}},
  };
  for (const auto& c : cases) {
    const Result<Json> expected = jsonio::parse(c.text, c.options);
    const Result<jsonio::Tree> tree = jsonio::parse_tree(c.text, c.options);
    // When the two disagree, the message is taken from the side that failed, as only that one has
    // an error to show.
    ASSERT_EQ(tree.ok(), expected.ok()) << c.text << (tree.ok() ? expected.error() : tree.error());
    if (!expected.ok()) {
      EXPECT_EQ(tree.error(), expected.error()) << c.text;
      // A refused text has no tree to convert, so the value checks are skipped.
      continue;
    }
    const Json built = jsonio::to_json(tree->root());
    // Equality alone would accept 1 for 1.0, which is why the dumped text is compared too.
    EXPECT_EQ(built, *expected) << c.text;
    EXPECT_EQ(built.dump(), expected->dump()) << c.text;  // the same kinds of numbers
  }
}

TEST(JsonTree, ReadsWithoutBuildingAndKeepsPlainStringsInTheText) {
  auto parsed = jsonio::parse_tree(R"({"name":"plain","esc":"a\nb","n":-12,"u":18446744073709551615,"f":2.5e1,)"
                                   R"("list":[true,null],"empty":{}})");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  jsonio::Tree tree = std::move(parsed).value();
  const jsonio::Node root = tree.root();
  ASSERT_TRUE(root.is_object());
  ASSERT_EQ(root.size(), 7u);
  EXPECT_EQ(root.key(5), "list");

  const std::string_view text = tree.text();
  const std::string_view name = root.find("name")->string();
  EXPECT_EQ(name, "plain");
  // A string without escapes is a view into the tree's own text, not a copy.
  EXPECT_TRUE(name.data() >= text.data() && name.data() < text.data() + text.size());
  // Here the escape has to be decoded, so the result differs from the bytes in the text.
  EXPECT_EQ(root.find("esc")->string(), "a\nb");

  const jsonio::Node n = *root.find("n");
  // The number keeps its spelling, and each accessor answers nullopt when the value does not fit
  // its type: -12 has no uint64, and the largest uint64 has no int64.
  EXPECT_EQ(n.number_text(), "-12");
  EXPECT_EQ(n.int64(), -12);
  EXPECT_EQ(n.uint64(), std::nullopt);
  EXPECT_EQ(root.find("u")->uint64(), 18446744073709551615ull);
  EXPECT_EQ(root.find("u")->int64(), std::nullopt);
  EXPECT_EQ(root.find("f")->number(), 25.0);
  // 2.5e1 is the whole number 25, yet its fraction and exponent keep it from being read as an
  // integer.
  EXPECT_EQ(root.find("f")->int64(), std::nullopt);
  // Asking a string for a number is answered with nullopt, not an exception.
  EXPECT_EQ(root.find("name")->number(), std::nullopt);

  const jsonio::Node list = *root.find("list");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.item(0).kind(), jsonio::Kind::kBoolean);
  EXPECT_TRUE(list.item(0).boolean());
  EXPECT_EQ(list.item(1).kind(), jsonio::Kind::kNull);
  EXPECT_EQ(root.find("empty")->size(), 0u);
  EXPECT_EQ(root.find("missing"), std::nullopt);
  // Looking up a name in an array finds nothing, just like a missing member.
  EXPECT_EQ(list.find("name"), std::nullopt);

  // Nodes stay valid when the tree moves.
  jsonio::Tree moved = std::move(tree);
  // root was taken before the move, so what it refers to must stay in place while ownership passes
  // to moved.
  EXPECT_EQ(root.find("name")->string(), "plain");
  EXPECT_EQ(moved.root().key(0), "name");
}

}  // namespace
