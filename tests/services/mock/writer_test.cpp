/*
 * Checks how a mock contract is written to disk: its location, its exact JSON text and the masking
 * of secrets. One sample contract is built to touch the different value kinds and is compared byte
 * for byte with a golden string, so a change to the sample or to the output format needs the
 * matching change in the other. The remaining tests cover a folder that cannot be created and the
 * query masking helper on its own.
 */
#include "services/mock/writer.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace services::mock {
namespace {

MockContract sample() {
  MockContract c;
  c.generated_at = "2026-01-15T10:00:00.120+00:00";
  c.workspace = "/w";
  c.app_settings["a_url"] = {"https://api.example.com", "https://api.example.com", {"wf"}, SettingKind::Url};
  // The value s3cr3t appears again in the path of url_resolved below. It is masked there too,
  // although nothing in that URL marks it as secret.
  c.app_settings["ClientSecret"] = {"s3cr3t", "s3cr3t", {}, SettingKind::Secret};
  // There is no resolved value here, yet the golden file shows the mask for it rather than null.
  c.app_settings["Store"] = {"AccountName=a;AccountKey=k", std::nullopt, {}, SettingKind::ConnectionString};
  Endpoint e;
  e.id = "0123456789abcdef";
  e.method = "POST";
  e.url_template = "@{appsetting('a_url')}/x";
  // Three parts get masked for two reasons: the path segment because it equals a secret setting's
  // value, code and sig because of their parameter names. v=1 stays readable.
  e.url_resolved = "https://api.example.com/x/s3cr3t?code=abc&sig=def&v=1";
  e.auth = AuthActiveDirectoryOAuth{"aud", "ten"};
  e.discovered_in = {{"wf", "Call"}};
  e.request.body_schema = Json::parse(R"({"type":"null"})");
  // Headers are given as b, A and written as A, b, so they come out sorted, whereas the example
  // below keeps z before a as parsed.
  e.request.headers = {{"b", "2"}, {"A", "1"}};
  e.response.example = Json::parse(R"({"z":1,"a":[]})");
  e.response.status_code = 202;
  e.response.branches = {{"n", "c", nullptr}};
  e.side_effects = {{SendServiceBus{"q", Json::object()}, 3}};
  c.endpoints.push_back(e);
  // This endpoint leaves most fields unset to pin the defaults: null for the resolved URL and
  // schemas, {} for the example, 200 for the status and empty lists elsewhere.
  Endpoint bare;
  bare.id = "fedcba9876543210";
  bare.method = "GET";
  bare.url_template = "https://x";
  bare.auth = AuthUnknown{"Weird"};
  bare.discovered_in = {{"wf", "Get"}};
  c.endpoints.push_back(bare);
  c.warnings.push_back({WarningLevel::Warn, std::nullopt, std::nullopt, "m"});
  return c;
}

// Settings are ordered by byte value, which puts the capitals of ClientSecret and Store before
// a_url. The text ends at the closing brace, without a newline, and the comparison is exact.
constexpr const char* kGolden = R"({
  "version": "1.0.0",
  "generated_at": "2026-01-15T10:00:00.120+00:00",
  "workspace": "/w",
  "app_settings": {
    "ClientSecret": {
      "raw_value": "•••",
      "resolved_value": "•••",
      "references": [],
      "kind": "secret"
    },
    "Store": {
      "raw_value": "•••",
      "resolved_value": "•••",
      "references": [],
      "kind": "connectionString"
    },
    "a_url": {
      "raw_value": "https://api.example.com",
      "resolved_value": "https://api.example.com",
      "references": [
        "wf"
      ],
      "kind": "url"
    }
  },
  "endpoints": [
    {
      "id": "0123456789abcdef",
      "method": "POST",
      "url_template": "@{appsetting('a_url')}/x",
      "url_resolved": "https://api.example.com/x/•••?code=•••&sig=•••&v=1",
      "auth": {
        "activeDirectoryOAuth": {
          "audience": "aud",
          "tenant": "ten"
        }
      },
      "discovered_in": [
        {
          "workflow": "wf",
          "action": "Call"
        }
      ],
      "request": {
        "body_schema": {
          "type": "null"
        },
        "headers": {
          "A": "1",
          "b": "2"
        }
      },
      "response": {
        "schema": null,
        "example": {
          "z": 1,
          "a": []
        },
        "status_code": 202,
        "branches": [
          {
            "name": "n",
            "condition": "c",
            "example": null
          }
        ]
      },
      "side_effects": [
        {
          "kind": {
            "sendServiceBus": {
              "queue": "q",
              "body": {}
            }
          },
          "delay_seconds": 3
        }
      ]
    },
    {
      "id": "fedcba9876543210",
      "method": "GET",
      "url_template": "https://x",
      "url_resolved": null,
      "auth": {
        "unknown": "Weird"
      },
      "discovered_in": [
        {
          "workflow": "wf",
          "action": "Get"
        }
      ],
      "request": {
        "body_schema": null,
        "headers": {}
      },
      "response": {
        "schema": null,
        "example": {},
        "status_code": 200,
        "branches": []
      },
      "side_effects": []
    }
  ],
  "warnings": [
    {
      "level": "warn",
      "workflow": null,
      "action": null,
      "message": "m"
    }
  ]
})";

TEST(MockContractWriter, WritesTheGoldenFileAndTheGitignoreEveryTime) {
  test_env::TempDir root;
  // An existing .gitignore with other content has to be replaced, not kept or appended to.
  root.write(".vek-cache/.gitignore", "old content\n");
  auto written = writer::write(sample(), root.path());
  ASSERT_TRUE(written.ok()) << to_string(written.error());
  EXPECT_EQ(*written, root.path() / ".vek-cache" / "mock-contract.json");
  EXPECT_EQ(test_env::read_file(*written), kGolden);
  // The second write finds the folder and both files already there and must succeed all the same.
  // The pattern * makes git ignore the whole folder, including the .gitignore itself.
  ASSERT_TRUE(writer::write(sample(), root.path()).ok());
  EXPECT_EQ(test_env::read_file(root.path() / ".vek-cache" / ".gitignore"), "*\n");
}

TEST(MockContractWriter, UnwritableFolderIsAnIoError) {
  test_env::TempDir root;
  // A regular file with the folder's name blocks its creation. Unlike removed write permissions,
  // this also fails when the tests run as root.
  root.write(".vek-cache", "a file in the way");
  auto written = writer::write(sample(), root.path());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind, ScanErrorKind::Io);
}

TEST(MockContractWriter, MasksSignedQueryValuesOnly) {
  // Parameter names are compared without regard to case, the name's own spelling is kept, and the
  // fragment after # is left alone.
  EXPECT_EQ(mask_signed_query("https://h/p?a=1&SIG=x&code=y#f", "***"), "https://h/p?a=1&SIG=***&code=***#f");
  // Names must match as a whole: signal merely starts with sig and xcode merely ends in code. In
  // the next check code=1 is part of the path, as there is no question mark.
  EXPECT_EQ(mask_signed_query("https://h/p?signal=1&xcode=2", "***"), "https://h/p?signal=1&xcode=2");
  EXPECT_EQ(mask_signed_query("https://h/code=1", "***"), "https://h/code=1");
}

}  // namespace
}  // namespace services::mock
