/*
 * Shows the pretty-printed definition beside an outline rail and keeps the two in step through
 * small page scripts. The scroll script reports the index of the section in view, which goes into
 * active_section; the rail is drawn again with that row marked, and another script brings the row
 * into view. A click on a row goes the other way and scrolls the text, which in turn triggers the
 * scroll report. Scripts and markup meet only through element ids and class names such as
 * source-pre, outline-resize and outline-rail, so these must be changed on both sides together.
 */
#include "components/run_detail/source_view.h"

#include <memory>
#include <utility>

#include "platform/ui/hooks.h"
#include "platform/ui/script.h"
#include "platform/ui/spawn.h"
#include "platform/web/assets.h"

namespace components::run_detail {

namespace ol = services::workflow_outline;

// Takes the object built by highlight_data. The style sheet link and the library script are found
// by id, so repeated runs do not add them twice. If the library is there it highlights at once,
// otherwise it waits for the load event, also when an earlier run added the script and it is still
// loading. The text is set as textContent, so a "<" in the definition stays text, and the work is
// done in a detached element whose inner HTML is the reply.
const std::string_view kHighlightScript = R"JS(
const theme = document.body.classList.contains('light') ? data.light_css : data.dark_css;
let link = document.getElementById('hljs-css');
if (!link) {
  link = document.createElement('link');
  link.id = 'hljs-css';
  link.rel = 'stylesheet';
  document.head.appendChild(link);
}
if (link.getAttribute('href') !== theme) link.setAttribute('href', theme);
const run = () => {
  const code = document.createElement('code');
  code.className = 'language-json';
  code.textContent = data.text;
  window.hljs.highlightElement(code);
  reply(code.innerHTML);
};
if (window.hljs) { run(); return; }
let script = document.getElementById('hljs-script');
if (!script) {
  script = document.createElement('script');
  script.id = 'hljs-script';
  script.src = data.script_url;
  document.head.appendChild(script);
}
script.addEventListener('load', run);
)JS";

// The line height of the pre: its computed line height, else 1.4 × its font
// size, else 18.
#define VEK_LINE_HEIGHT                                    \
  "const lineHeight = (pre) => {\n"                        \
  "  const cs = getComputedStyle(pre);\n"                  \
  "  let lh = parseFloat(cs.lineHeight);\n"                \
  "  if (!(lh > 0)) lh = 1.4 * parseFloat(cs.fontSize);\n" \
  "  if (!(lh > 0)) lh = 18;\n"                            \
  "  return lh;\n"                                         \
  "};\n"

const std::string_view kScrollSyncScript = VEK_LINE_HEIGHT R"JS(
const pre = document.getElementById('source-pre');
if (!pre || !Array.isArray(data) || data.length === 0) { reply.end(); return; }
let last = null;
const report = () => {
  const anchor = Math.floor((pre.scrollTop + 0.25 * pre.clientHeight) / lineHeight(pre)) + 1;
  let active = 0;
  for (let i = 0; i < data.length; i++) if (data[i] > 0 && data[i] <= anchor) active = i;
  if (active !== last) { last = active; reply(active); }
};
if (pre.__vekScrollSync) pre.removeEventListener('scroll', pre.__vekScrollSync);
pre.__vekScrollSync = report;
pre.addEventListener('scroll', report, { passive: true });
report();
)JS";

// Relies on the active class set by SourceBody. "nearest" leaves the rail still when the row is
// already visible.
const std::string_view kActiveItemScript = R"JS(
const rail = document.querySelector('.outline-rail');
if (!rail) return;
const item = rail.querySelector('.outline-item.active');
if (!item) return;
(item.closest('.outline-row') || item).scrollIntoView({ block: 'nearest', behavior: 'smooth' });
)JS";

// Applies the stored width on every run but wires the handle only once, using a mark on the
// element. Move and release are listened for on the window, so a drag goes on when the pointer
// leaves the thin handle. The dragged width is clamped: from 200 px, a move of 500 px to the right
// stops at 600. It is stored on release only.
const std::string_view kRailResizeScript = R"JS(
const handle = document.getElementById('outline-resize');
const rail = document.querySelector('.outline-rail');
if (!handle || !rail) return;
const stored = Number(localStorage.getItem('outline-rail-width') || '0');
if (stored >= 120 && stored <= 600) rail.style.width = stored + 'px';
if (handle.__vekWired) return;
handle.__vekWired = true;
handle.addEventListener('mousedown', (e) => {
  const startX = e.clientX;
  const startWidth = rail.getBoundingClientRect().width;
  const body = document.body;
  const cursor = body.style.cursor;
  const select = body.style.userSelect;
  body.style.cursor = 'col-resize';
  body.style.userSelect = 'none';
  e.preventDefault();
  const move = (ev) => {
    const width = Math.min(600, Math.max(140, Math.round(startWidth + ev.clientX - startX)));
    rail.style.width = width + 'px';
  };
  const up = () => {
    window.removeEventListener('mousemove', move);
    window.removeEventListener('mouseup', up);
    body.style.cursor = cursor;
    body.style.userSelect = select;
    const m = /^(\d+)px$/.exec(rail.style.width);
    if (m) localStorage.setItem('outline-rail-width', m[1]);
  };
  window.addEventListener('mousemove', move);
  window.addEventListener('mouseup', up);
});
)JS";

const std::string_view kScrollToLineScript = VEK_LINE_HEIGHT R"JS(
const pre = document.getElementById('source-pre');
if (!pre) return;
pre.scrollTo({ top: Math.max(0, (data - 2) * lineHeight(pre)), behavior: 'smooth' });
)JS";

#undef VEK_LINE_HEIGHT

// Text that does not parse is returned unchanged, so a broken definition can still be read.
std::string pretty_source(const std::string& source) {
  auto parsed = jsonio::parse(source);
  if (!parsed) return source;
  return jsonio::pretty(*parsed);
}

// The keys must match the data fields read in kHighlightScript.
Json highlight_data(const std::string& text) {
  return Json{{"text", text},
              {"script_url", std::string(web::kHighlightUrl)},
              {"light_css", std::string(web::kHighlightLightCssUrl)},
              {"dark_css", std::string(web::kHighlightDarkCssUrl)}};
}

// One entry per section, so an array index is also a section index. A section without a line
// becomes 0, which the scroll script skips.
Json start_lines(const Outline& outline) {
  Json lines = Json::array();
  for (const auto& section : outline) lines.push_back(section.line.value_or(0));
  return lines;
}

namespace {

// Accepts a reply as an index only if it is a whole number of at least 0, in whichever form the
// JSON holds it: 3 and 3.0 give 3, while -1, 2.5 and "3" give nothing.
std::optional<std::size_t> whole_non_negative(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::size_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::size_t>(value.get<std::int64_t>());
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (d >= 0 && d == static_cast<double>(static_cast<std::size_t>(d))) return static_cast<std::size_t>(d);
  }
  return std::nullopt;
}

}  // namespace

ui::Element SourceBody(const SourceBodyProps& props) {
  // Each runs at mount (a tab switch mounts the body again) and when its
  // inputs change.
  ui::use_effect([outline = props.outline, highlighted = props.highlighted_html, active = props.active_section] {
    (void)highlighted.get();
    // Reading highlighted above makes the effect run again once new HTML arrives, since the text's
    // height changes with it. The task shares ownership of the stream, because this lambda returns
    // long before the last report.
    auto stream = std::make_shared<ui::ScriptStream>(ui::stream_script(std::string(kScrollSyncScript), start_lines(outline.get())));
    ui::spawn([stream, active]() -> rt::Task<void> {
      // Ends when the stream has no more values; a value that is no index is passed over without
      // ending the loop.
      while (auto value = co_await stream->next()) {
        if (auto index = whole_non_negative(*value)) active.set(*index);
      }
    });
  });
  ui::use_effect([active = props.active_section] {
    (void)active.get();
    ui::run_script(std::string(kActiveItemScript));
  });
  // The handle exists only while the outline has sections, so the wiring is tried again whenever
  // the outline changes.
  ui::use_effect([outline = props.outline] {
    (void)outline.get();
    ui::run_script(std::string(kRailResizeScript));
  });

  const Outline& outline = props.outline.get();
  const auto& collapsed = props.collapsed_sections.get();
  const std::size_t active = props.active_section.get();
  ui::Element rail = ui::nothing();
  ui::Element handle = ui::nothing();
  if (!outline.empty()) {
    // Filled in one pass before the rows, as a row needs to know whether it gets a chevron.
    // Parents of none, 0, 0 and 2 mark sections 0 and 2. A parent index beyond the outline is
    // ignored.
    std::vector<bool> has_children(outline.size(), false);
    for (const auto& section : outline) {
      if (section.parent && *section.parent < outline.size()) has_children[*section.parent] = true;
    }
    std::vector<ui::Element> rows;
    rows.push_back(ui::div().cls("outline-rail-header")("Outline"));
    for (std::size_t i = 0; i < outline.size(); ++i) {
      if (ol::is_under_collapsed(outline, i, collapsed)) {
        // A hidden section still takes a place in the list, so rows and sections stay in step.
        rows.push_back(ui::nothing());
        continue;
      }
      const auto& section = outline[i];
      ui::Element chevron;
      if (has_children[i]) {
        const bool folded = collapsed.contains(i);
        chevron = ui::button()
                      .cls("outline-chevron")
                      .title(folded ? "Expand" : "Collapse")
                      .on_click([cells = props.collapsed_sections, i] {
                        cells.update([&](std::set<std::size_t>& set) {
                          // Toggles the section: erase returns 0 when it was not folded, and only
                          // then is it inserted.
                          if (!set.erase(i)) set.insert(i);
                        });
                      })(folded ? "▸" : "▾");
      } else {
        chevron = ui::span().cls("outline-chevron outline-chevron-placeholder");
      }
      std::vector<ui::Element> tags;
      for (auto tag : section.tags) {
        tags.push_back(ui::span().attr("class", "chip chip-" + std::string(ol::tag_class(tag)))(std::string(ol::tag_label(tag))));
      }
      ui::Element label_row = ui::div().cls("outline-label-row")(
          ui::span().cls("outline-label")(section.title),
          tags.empty() ? ui::nothing() : ui::span().cls("outline-tags")(std::move(tags)));
      // Falls back to 1 here and not to 0 as in start_lines, so a click on a section without a
      // line goes to the top.
      const std::size_t line = section.line.value_or(1);
      rows.push_back(ui::div()
                         .cls("outline-row")
                         .attr("style", "padding-left: " + std::to_string(14 * section.depth + 4) + "px")(
                             std::move(chevron),
                             ui::button()
                                 .cls(i == active ? "outline-item active" : "outline-item")
                                 .title(section.detail)
                                 .on_click([line] { ui::run_script(std::string(kScrollToLineScript), Json(line)); })(
                                     ui::span().cls("outline-icon")(std::string(ol::kind_icon(section.kind))),
                                     ui::span().cls("outline-text")(std::move(label_row),
                                                                    ui::div().cls("outline-hint")(section.detail)))));
    }
    rail = ui::el("nav").cls("outline-rail")(std::move(rows));
    handle = ui::div().id("outline-resize").title("Drag to resize outline");
  }
  // The HTML is inserted as markup, and the pre stays empty until the first highlighting reply.
  // With an empty outline it is the only child shown.
  return ui::fragment({std::move(rail), std::move(handle),
                       ui::el("pre").id("source-pre").raw_html(props.highlighted_html.get())});
}

}  // namespace components::run_detail
