// Stand-in for text::lossy_utf8 until platform/text is available here.
#pragma once

#include <string>
#include <string_view>

namespace proc::detail {

// BYTES as valid UTF-8: each maximal invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace proc::detail
