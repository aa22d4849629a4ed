// The node filter's search and list window. A large graph's filter list
// holds a name per node, so the search goes through it in slices on the UI
// thread, yielding to the loop between them, and the popup renders only the
// rows near its view, with spacers holding the height of the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/graph_data.h"
#include "platform/ui/reactive.h"

namespace components {

// Names one slice of the search looks at.
inline constexpr std::size_t kFilterScanSlice = 16384;

// The search of one text (lower-cased already) through one build's list.
class FilterScan {
 public:
  FilterScan(std::shared_ptr<const GraphData> data, std::string needle);
  // Looks at the next slice of names; true once every name was looked at.
  bool step();
  bool done() const { return next_ == names().size(); }
  // Indices into the data's filter_names of the names found so far, in order.
  const std::vector<std::uint32_t>& found() const { return found_; }
  const FilterName& name(std::size_t i) const { return names()[found_[i]]; }

 private:
  const std::vector<FilterName>& names() const { return data_->filter_names; }
  std::shared_ptr<const GraphData> data_;
  std::string needle_;
  std::size_t next_ = 0;
  std::vector<std::uint32_t> found_;
};

// A scan of NEEDLE through DATA's list with its first slice done; the rest
// runs in posted slices, each bumping PROGRESS, for as long as the scan is
// kept alive elsewhere. UI thread.
std::shared_ptr<FilterScan> start_filter_scan(std::shared_ptr<const GraphData> data, const std::string& needle,
                                              ui::Signal<std::uint64_t> progress);

// Every row has this height, so the list knows where each would be.
inline constexpr int kFilterRowPitch = 21;

// The rows rendered, [begin, end) of the matches.
struct FilterRows {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The first row rendered for a list scrolled to TOP: a step boundary far
// enough above the view that the stretch still covers it at the next step.
std::size_t filter_rows_begin(double top);

// The stretch from BEGIN (as filter_rows_begin gave it) cut to COUNT matches.
FilterRows filter_rows(std::size_t begin, std::size_t count);

}  // namespace components
