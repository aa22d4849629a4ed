#include "components/graph_filter.h"

#include <algorithm>
#include <utility>

#include "platform/rt/loop.h"

namespace components {
namespace {

// The popup's list is at most 420 px high: some 18 rows in view. The stretch
// holds kFilterMarginRows above the view and moves in steps of kFilterStepRows, so a
// scroll renders again only every step.
constexpr std::size_t kFilterStepRows = 16;
constexpr std::size_t kFilterMarginRows = 16;
constexpr std::size_t kFilterViewRows = 420 / kFilterRowPitch + 2;
constexpr std::size_t kFilterStretchRows = kFilterMarginRows + kFilterStepRows + kFilterViewRows + kFilterMarginRows;

// Each slice that could show in the list's first stretch renders it again,
// and the last gives the list its whole height: the slices between them
// would only move its scroll bar, each a render and a repaint.
void continue_scan(std::weak_ptr<FilterScan> weak, ui::Signal<std::uint64_t> progress) {
  rt::post([weak = std::move(weak), progress] {
    auto scan = weak.lock();
    if (!scan) return;
    const bool filling = scan->found().size() < kFilterStretchRows;
    const bool done = scan->step();
    if (done || filling) progress.set(progress.peek() + 1);
    if (!done) continue_scan(weak, progress);
  });
}

}  // namespace

FilterScan::FilterScan(std::shared_ptr<const GraphData> data, std::string needle)
    : data_(std::move(data)), needle_(std::move(needle)) {}

bool FilterScan::step() {
  const auto& list = names();
  const std::size_t end = std::min(list.size(), next_ + kFilterScanSlice);
  for (; next_ < end; ++next_) {
    if (list[next_].lower.find(needle_) != std::string::npos) {
      found_.push_back(static_cast<std::uint32_t>(next_));
    }
  }
  return done();
}

std::shared_ptr<FilterScan> start_filter_scan(std::shared_ptr<const GraphData> data, const std::string& needle,
                                              ui::Signal<std::uint64_t> progress) {
  auto scan = std::make_shared<FilterScan>(std::move(data), needle);
  if (!scan->step()) continue_scan(scan, progress);
  return scan;
}

std::size_t filter_rows_begin(double top) {
  const std::size_t first = top > 0 ? static_cast<std::size_t>(top / kFilterRowPitch) : 0;
  std::size_t begin = first > kFilterMarginRows ? first - kFilterMarginRows : 0;
  return begin - begin % kFilterStepRows;
}

FilterRows filter_rows(std::size_t begin, std::size_t count) {
  const std::size_t end = std::min(count, begin + kFilterStretchRows);
  begin = end > kFilterStretchRows ? std::min(begin, end - kFilterStretchRows) : 0;
  return {begin, end};
}

}  // namespace components
