/*
 * Checks which messages get through for each named source and how a line looks once written. The
 * LogFilter fixture sends the global logging setup into a string stream, so its tests compare
 * whole outputs; the last test captures the real standard error instead.
 */
#include "platform/log/log.h"

#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

namespace {

using logging::Level;

class LogFilter : public testing::Test {
 protected:
  // The sink writes into out_, which dies with the fixture.
  ~LogFilter() override { logging::init_stderr(Level::Info); }

  // May be called again within a test: it empties the stream, so output() holds only what was
  // logged since the latest call.
  void init(Level level, logging::SourceLevels rules) {
    out_.str("");
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink->set_pattern("%l %n %v");
    logging::init(sink, level, std::move(rules));
  }
  std::string output() const { return out_.str(); }

  std::ostringstream out_;
};

TEST_F(LogFilter, DefaultLevelAndPerSourceOverrides) {
  // The most specific rule wins, and rules match whole dotted parts: tds.verbose.deep takes Debug
  // from tds.verbose and not Error from tds, while tdsx matches no rule and keeps the default.
  init(Level::Info, {{"tds", Level::Error}, {"http", Level::Trace}, {"tds.verbose", Level::Debug}});
  struct Case {
    const char* source;
    Level expected;
  };
  const Case cases[] = {
      {"app", Level::Info},        {"tds", Level::Error},         {"tds.login", Level::Error},
      {"tdsx", Level::Info},       {"tds.verbose", Level::Debug}, {"tds.verbose.deep", Level::Debug},
      {"http", Level::Trace},      {"", Level::Info},
  };
  for (const auto& c : cases) EXPECT_EQ(logging::level_for(c.source), c.expected) << c.source;

  logging::get("app")->debug("hidden");
  logging::get("app")->info("shown {}", 1);
  logging::get("tds")->warn("hidden");
  logging::get("tds.login")->error("failed");
  logging::get("http")->trace("wire");
  EXPECT_EQ(output(), "info app shown 1\nerror tds.login failed\ntrace http wire\n");
}

TEST_F(LogFilter, ReinitialisingRetunesExistingLoggers) {
  init(Level::Info, {});
  auto logger = logging::get("worker");
  EXPECT_EQ(logging::get("worker"), logger);
  logger->debug("hidden");
  init(Level::Debug, {{"worker", Level::Off}});
  // This logger was fetched before the second init, so its silence shows that loggers already
  // handed out take on the new levels.
  logger->error("hidden too");
  logging::get("other")->debug("shown");
  EXPECT_EQ(output(), "debug other shown\n");
}

TEST(LogStderr, WritesSourceLevelAndMessageToStandardError) {
  logging::init_stderr(Level::Info, {{"quiet", Level::Error}});
  testing::internal::CaptureStderr();
  logging::get("stderr-test")->warn("disk {} full", "/tmp");
  logging::get("quiet")->warn("hidden");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[warning] [stderr-test] disk /tmp full\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("hidden"), std::string::npos);
}

}  // namespace
