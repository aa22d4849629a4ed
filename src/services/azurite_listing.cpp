/*
 * Reads listing XML by text search instead of an XML parser, and follows continuation markers from
 * page to page. The readers cut out an element's text first and decode it afterwards, so an
 * encoded "<" in a name cannot end a match early. walk does no I/O: fetch supplies each page,
 * while walk keeps the blobs gathered, the markers used and the bounds.
 */
#include "services/azurite_listing.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <set>

#include "platform/text/regex.h"
#include "platform/text/unicode.h"

namespace azurite_client::listing {

std::string xml_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    const size_t semi = s.find(';', i);
    // A ';' this far off is taken as unrelated to the '&'. "&#x10FFFF;", the highest code point,
    // has it only 9 characters on.
    if (semi == std::string_view::npos || semi - i > 12) {
      out += s[i++];
      continue;
    }
    const std::string_view ref = s.substr(i + 1, semi - i - 1);
    std::optional<uint32_t> cp;
    if (ref == "amp") cp = '&';
    else if (ref == "lt") cp = '<';
    else if (ref == "gt") cp = '>';
    else if (ref == "quot") cp = '"';
    else if (ref == "apos") cp = '\'';
    else if (ref.size() > 1 && ref[0] == '#') {
      const bool hex = ref[1] == 'x' || ref[1] == 'X';
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      uint32_t value = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
      // The digits must be used up entirely and name a character UTF-8 can hold, so "&#x41;" gives
      // "A" while "&#4x;" and the surrogate "&#xD800;" stay as written.
      if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() && value <= 0x10FFFF &&
          value != 0 && !(value >= 0xD800 && value <= 0xDFFF)) {
        cp = value;
      }
    }
    if (!cp) {
      out += s[i++];
      continue;
    }
    text::append_utf8(out, *cp);
    // Continues after the reference, so decoded text is not decoded again: "&amp;lt;" gives
    // "&lt;", not "<".
    i = semi + 1;
  }
  return out;
}

std::vector<std::string> read_container_names(std::string_view body) {
  static const text::Regex kName("<Container><Name>([^<]+)</Name>");
  std::vector<std::string> names;
  for (const text::Match& m : kName.find_all(body)) names.push_back(xml_decode(m.group(1).value_or("")));
  return names;
}

BlobPage read_blob_page(std::string_view body) {
  static const text::Regex kName("<Name>([^<]*)</Name>");
  static const text::Regex kLength("<Content-Length>(\\d+)</Content-Length>");
  static const text::Regex kMarker("<NextMarker>([^<]*)</NextMarker>");
  BlobPage page;
  constexpr std::string_view kOpen = "<Blob>", kClose = "</Blob>";
  for (size_t at = body.find(kOpen); at != std::string_view::npos; at = body.find(kOpen, at)) {
    const size_t end = body.find(kClose, at);
    // An element without its closing tag extends to the end of the body and is the last one read.
    const std::string_view blob = body.substr(at, end == std::string_view::npos ? end : end - at);
    at = end == std::string_view::npos ? body.size() : end + kClose.size();
    auto name = kName.search(blob);
    if (!name) continue;
    uint64_t size = 0;
    if (auto length = kLength.search(blob)) {
      const std::string digits = length->group(1).value_or("");
      // A length too large for 64 bits counts as 0; the blob is still listed.
      if (std::from_chars(digits.data(), digits.data() + digits.size(), size).ec != std::errc()) size = 0;
    }
    page.blobs.push_back(BlobInfo{xml_decode(name->group(1).value_or("")), size});
  }
  if (auto m = kMarker.search(body)) page.next_marker = xml_decode(m->group(1).value_or(""));
  return page;
}

Result<std::vector<BlobInfo>> walk(const std::string& container, const WalkBounds& bounds,
                                   const std::function<Result<BlobPage>(const std::string& marker)>& fetch) {
  std::vector<BlobInfo> all;
  std::set<std::string> seen;
  std::string marker;
  for (size_t pages = 1;; ++pages) {
    auto page = fetch(marker);
    if (!page) return page.failure();
    for (auto& b : page->blobs) all.push_back(std::move(b));
    if (all.size() > bounds.max_blobs) {
      return Err("Listing container '" + container + "' passed " + std::to_string(bounds.max_blobs) +
                 " blobs; stopped there");
    }
    if (page->next_marker.empty()) return all;
    // The marker just used is recorded before the test, so a page that names itself as the next is
    // caught too.
    seen.insert(std::move(marker));
    if (seen.contains(page->next_marker)) {
      return Err("Listing container '" + container + "' came back to a page it had listed (marker '" +
                 page->next_marker + "'); stopped there");
    }
    // Reached only when another page is pending: with max_pages 2, a listing of exactly two pages
    // has already returned above.
    if (pages >= bounds.max_pages) {
      return Err("Listing container '" + container + "' passed " + std::to_string(bounds.max_pages) +
                 " pages; stopped there");
    }
    marker = std::move(page->next_marker);
  }
}

}  // namespace azurite_client::listing
