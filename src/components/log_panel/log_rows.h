// The parts of the log panel: the console's noise index, row chunks and the
// tab bodies. Internal to the log panel.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/log_panel/mock_scan.h"
#include "platform/ui/callback.h"
#include "platform/ui/element.h"
#include "platform/ui/reactive.h"
#include "services/line_list.h"
#include "services/log_line.h"
#include "services/log_rules.h"

namespace components::log_panel::detail {

using Console = ui::Signal<std::vector<services::LogLine>>;
using Lines = ui::Signal<services::LineList>;
using LinesSnapshot = ui::Signal<std::optional<services::LineList>>;
using ConsoleSnapshot = ui::Signal<std::optional<std::vector<services::LogLine>>>;
using SbSnapshot = ui::Signal<std::optional<std::pair<services::LineList, std::vector<services::LogLine>>>>;

// Which console lines are func Service Bus noise and which the Console tab
// hides, kept in step with the console as lines arrive and the oldest drop
// (work in proportion to the new lines); rebuilt when the console changed
// otherwise. Shared by the header and the console bodies of one panel.
class ConsoleIndex {
 public:
  void sync(const std::vector<services::LogLine>& lines);
  bool func_noise(size_t i) const { return entries_[i].func_noise; }
  bool hidden(size_t i) const { return entries_[i].hidden; }
  size_t visible_count() const { return visible_; }
  size_t func_noise_count() const { return func_; }

 private:
  struct Entry {
    std::uint64_t seq;
    bool func_noise;
    bool hidden;
  };
  void add(const services::LogLine& line);
  void rebuild(const std::vector<services::LogLine>& lines);
  std::deque<Entry> entries_;
  size_t visible_ = 0;
  size_t func_ = 0;
};

// The Console tab's test: none of the three console noise predicates holds.
bool shows_on_console(const services::LogLine& line);

// One row to draw; the views point into the list being rendered.
struct RowView {
  std::uint64_t key;
  std::string_view time;
  std::string_view text;
  std::string_view cls;
};

// Groups rows by key into chunk components and reuses a chunk while its rows
// are unchanged, so the diff skips it.
class ChunkCache {
 public:
  std::vector<ui::Element> build(const std::vector<RowView>& rows);

 private:
  struct Row {
    std::uint64_t key;
    std::string time;
    std::string text;
    std::string_view cls;
  };
  struct Chunk {
    std::vector<Row> rows;
  };
  struct ChunkProps {
    std::shared_ptr<const Chunk> chunk;
    bool operator==(const ChunkProps&) const = default;
  };
  static ui::Element RowChunk(const ChunkProps& props);
  std::map<std::uint64_t, std::shared_ptr<const Chunk>> chunks_;
};

// The filter's lower-cased text; true for every line when it is empty.
class LineFilter {
 public:
  explicit LineFilter(const std::string& filter);
  bool keeps(std::string_view text) const;

 private:
  std::string needle_;
};

// A placeholder row ("Waiting for Azurite debug.log…").
ui::Element empty_row(std::string_view text);

struct ConsoleBodyProps {
  Console log;
  ConsoleSnapshot paused;
  ui::Signal<std::string> filter;
  std::shared_ptr<ConsoleIndex> index;
  bool operator==(const ConsoleBodyProps&) const = default;
};
ui::Element ConsoleBody(const ConsoleBodyProps& props);

struct EmulatorSectionProps {
  Lines lines;
  SbSnapshot paused;
  ui::Signal<std::string> filter;
  bool operator==(const EmulatorSectionProps&) const = default;
};
ui::Element EmulatorSection(const EmulatorSectionProps& props);

struct FuncNoiseSectionProps {
  Console log;
  SbSnapshot paused;
  ui::Signal<std::string> filter;
  std::shared_ptr<ConsoleIndex> index;
  bool operator==(const FuncNoiseSectionProps&) const = default;
};
ui::Element FuncNoiseSection(const FuncNoiseSectionProps& props);

struct TextBodyProps {
  Lines lines;
  LinesSnapshot paused;
  ui::Signal<std::string> filter;
  services::log_rules::LineTab tab;
  std::string_view empty_text;
  bool operator==(const TextBodyProps&) const = default;
};
// Azurite (with its summary), Java and SQL Dev, and the rows of Mock.
ui::Element TextBody(const TextBodyProps& props);

struct MockBodyProps {
  Lines lines;
  LinesSnapshot paused;
  ui::Signal<std::string> filter;
  ui::Signal<std::string> status;
  ui::Signal<bool> scanning;
  std::string project_dir;
  ScanWorkspace scan = nullptr;
  bool operator==(const MockBodyProps&) const = default;
};
ui::Element MockBody(const MockBodyProps& props);

}  // namespace components::log_panel::detail
