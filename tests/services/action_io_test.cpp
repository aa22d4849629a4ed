/*
 * Checks how an action's outputs become a download: which kind they are taken for, what text is
 * written and what the file is called. The tests pass small detail objects to prepare_download and
 * compare its result, and call sanitise_filename directly for names. The kind found also decides
 * the file extension.
 */
#include "services/action_io.h"

#include <gtest/gtest.h>

#include "platform/json/json.h"

namespace {

using namespace services::action_io;

// Wraps the value where prepare_download looks for it, under properties and then outputs.
Json detail_with_outputs(Json outputs) { return Json{{"properties", {{"outputs", std::move(outputs)}}}}; }

TEST(ActionIo, RecognisesTheKindOfTheOutput) {
  struct Case {
    Json outputs;
    std::optional<std::string> type;
    std::optional<std::string> format;
    DownloadKind kind;
  };
  // The six-line body is still CSV although its last line has no comma, so a sixth line is not
  // looked at, while in "a,b\nc\n" the second line rules CSV out. Text starting with "<" is never
  // CSV here, and HTML needs the lower-case "<table". For a Table action the format decides in any
  // letter case, with CSV when none is given.
  Case cases[] = {
      {{{"body", "a,b\r\nc,d\n"}}, std::nullopt, std::nullopt, DownloadKind::Csv},
      {{{"body", "a,b\nc\n"}}, std::nullopt, std::nullopt, DownloadKind::Txt},
      {{{"body", "a,1\nb,2\nc,3\nd,4\ne,5\nno comma"}}, std::nullopt, std::nullopt, DownloadKind::Csv},
      {{{"body", "  \n<table><tr><td>1</td></tr></table>"}}, std::nullopt, std::nullopt, DownloadKind::Html},
      {{{"body", "<TABLE></TABLE>"}}, std::nullopt, std::nullopt, DownloadKind::Txt},
      {{{"body", "<!DOCTYPE html>"}}, std::nullopt, std::nullopt, DownloadKind::Html},
      {{{"body", "<,a\n<,b"}}, std::nullopt, std::nullopt, DownloadKind::Txt},
      {{{"body", "{\"a\": 1, \"b\": 2}"}}, std::nullopt, std::nullopt, DownloadKind::Txt},
      {{{"body", ""}}, std::nullopt, std::nullopt, DownloadKind::Txt},
      {{{"body", {{"a", 1}}}}, std::nullopt, std::nullopt, DownloadKind::Json},
      {{{"body", nullptr}}, std::nullopt, std::nullopt, DownloadKind::Txt},
      {{{"statusCode", 200}}, std::nullopt, std::nullopt, DownloadKind::Json},
      {42, std::nullopt, std::nullopt, DownloadKind::Txt},
      {{{"body", "x"}}, "Table", "HtMl", DownloadKind::Html},
      {{{"body", "<table>"}}, "Table", "CSV", DownloadKind::Csv},
      {{{"body", {1, 2}}}, "Table", std::nullopt, DownloadKind::Csv},
  };
  for (const auto& c : cases) {
    auto d = prepare_download("Act", c.type, c.format, detail_with_outputs(c.outputs));
    ASSERT_TRUE(d) << c.outputs.dump();
    EXPECT_EQ(d->kind, c.kind) << c.outputs.dump();
    EXPECT_EQ(d->file_name, "Act." + std::string(extension(c.kind))) << c.outputs.dump();
  }
}

TEST(ActionIo, ContentIsTheTextOrIndentedJson) {
  auto csv = prepare_download("Export rows", std::nullopt, std::nullopt, detail_with_outputs({{"body", "a,b\nc,d"}}));
  ASSERT_TRUE(csv);
  EXPECT_EQ(*csv, (Download{"a,b\nc,d", "Export_rows.csv", DownloadKind::Csv}));

  // The keys keep their order, z before a, and are not sorted.
  auto object = prepare_download("o", std::nullopt, std::nullopt, detail_with_outputs({{"body", {{"z", 1}, {"a", {true}}}}}));
  ASSERT_TRUE(object);
  EXPECT_EQ(object->content, "{\n  \"z\": 1,\n  \"a\": [\n    true\n  ]\n}");

  auto number = prepare_download("n", std::nullopt, std::nullopt, detail_with_outputs(1.5));
  ASSERT_TRUE(number);
  EXPECT_EQ(number->content, "1.5");

  // Without outputs there is nothing to download, even when inputs exist or the detail is not an
  // object.
  EXPECT_FALSE(prepare_download("x", std::nullopt, std::nullopt, Json{{"properties", {{"inputs", 1}}}}));
  EXPECT_FALSE(prepare_download("x", std::nullopt, std::nullopt, Json("text")));
}

TEST(ActionIo, SanitisesFileNamesCharacterByCharacter) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // Replacement goes by character, not byte: the three-byte dash becomes one underscore, while a
  // colon and a space become two. Letters of other scripts stay, and an invalid byte counts as one
  // character.
  Case cases[] = {
      {"Compose a–b: c", "Compose_a_b__c"},
      {"Café_Ünïcode-1.0", "Café_Ünïcode-1.0"},
      {"Заказ日本", "Заказ日本"},
      {"../etc/passwd", ".._etc_passwd"},
      {"rocket🚀", "rocket_"},
      {"", ""},
      {"bad\xff", "bad_"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitise_filename(c.name), c.expected) << c.name;
  // An empty name is kept empty, which leaves just the extension.
  auto empty = prepare_download("", std::nullopt, std::nullopt, detail_with_outputs("t"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->file_name, ".txt");
}

}  // namespace
