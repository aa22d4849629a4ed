// The source body of the run detail: the selected workflow.json pretty-printed
// and highlighted in the page, beside an outline rail that follows the
// reading position, scrolls to a section on click, folds sections and can be
// widened by dragging (the width kept in the page's local storage). The cells
// live in the pane; this body re-sends its page scripts each time it mounts.
// UI thread.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "platform/ui/element.h"
#include "platform/ui/reactive.h"
#include "services/workflow_outline.h"

namespace components::run_detail {

using Outline = std::vector<services::workflow_outline::OutlineSection>;

// SOURCE parsed strictly and written back with two-space indents in key
// order; unchanged when it is not JSON.
std::string pretty_source(const std::string& source);

// The page scripts (function bodies called with (reply, data)).
// data: {text, script_url, light_css, dark_css}; replies the highlighted markup.
extern const std::string_view kHighlightScript;
// data: the sections' start lines; streams the active section's index.
extern const std::string_view kScrollSyncScript;
extern const std::string_view kActiveItemScript;
extern const std::string_view kRailResizeScript;
// data: the 1-based line.
extern const std::string_view kScrollToLineScript;

// The highlight script's data for TEXT.
Json highlight_data(const std::string& text);
// One start line per section (0 without a line).
Json start_lines(const Outline& outline);

struct SourceBodyProps {
  ui::Memo<Outline> outline;
  ui::Signal<std::string> highlighted_html;
  ui::Signal<std::size_t> active_section;
  ui::Signal<std::set<std::size_t>> collapsed_sections;
  bool operator==(const SourceBodyProps&) const = default;
};
// The rail, its resize handle and pre#source-pre.
ui::Element SourceBody(const SourceBodyProps& props);

}  // namespace components::run_detail
