// The strict reader against nlohmann's parser on the fuzzer's text: both
// accept or both refuse, and what both accept is the same value of the same
// kinds (a duplicate key's last value at its first position). The reader's
// own refusals are the only difference: duplicate keys when asked, nesting
// beyond the depth bound, and any raw NUL byte. The compact tree agrees with
// the reader on every text: the same value through to_json, or the same
// refusal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/json/json.h"
#include "platform/json/tree.h"

namespace {

// Deepest nesting in TEXT, counting brackets outside strings; only used to
// tell the reader's depth refusal from a disagreement.
int nesting_of(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // nlohmann takes a NUL byte outside a string for the end of the text; JSON
  // has no place for one, raw, anywhere.
  if (text.find('\0') != std::string_view::npos) {
    if (jsonio::parse(text).ok() || jsonio::parse_tree(std::string(text)).ok()) std::abort();
    return 0;
  }
  const Json theirs = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  const bool they_accept = !theirs.is_discarded();
  for (bool reject_duplicates : {false, true}) {
    const jsonio::ParseOptions options{.reject_duplicate_keys = reject_duplicates, .max_depth = 64};
    const Result<Json> ours = jsonio::parse(text, options);
    if (ours.ok()) {
      // Same value, and the same kinds of numbers (the text tells them apart).
      if (!they_accept || *ours != theirs || ours->dump() != theirs.dump()) std::abort();
    } else if (they_accept) {
      const bool duplicate = reject_duplicates && ours.error().find("duplicate key") != std::string::npos;
      const bool too_deep = nesting_of(text) > options.max_depth;
      if (!duplicate && !too_deep) std::abort();
    }
    if (!ours.ok() && ours.error().rfind("line ", 0) != 0) std::abort();
    const Result<jsonio::Tree> tree = jsonio::parse_tree(std::string(text), options);
    if (tree.ok() != ours.ok()) std::abort();
    if (!tree.ok() && tree.error() != ours.error()) std::abort();
    if (tree.ok()) {
      const Json built = jsonio::to_json(tree->root());
      if (built != *ours || built.dump() != ours->dump()) std::abort();
    }
  }
  return 0;
}
