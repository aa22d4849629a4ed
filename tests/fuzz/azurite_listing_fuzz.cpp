// The Blob service's listings as read from a peer: the input is read as a
// container listing and as a page of blobs, then, cut at NUL bytes into the
// pages a peer answers one after another (round again when they run out), as
// a walk over a container's pages. The walk asks for no more pages than its
// bound and ends with every blob it read, or an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "services/azurite_listing.h"

namespace {

namespace listing = azurite_client::listing;

constexpr listing::WalkBounds kBounds{8, 1000};

void must(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)listing::read_container_names(bytes);
  (void)listing::read_blob_page(bytes);

  std::vector<std::string_view> bodies;
  for (std::size_t at = 0;;) {
    const std::size_t nul = bytes.find('\0', at);
    bodies.push_back(bytes.substr(at, nul == std::string_view::npos ? std::string_view::npos : nul - at));
    if (nul == std::string_view::npos) break;
    at = nul + 1;
  }
  std::size_t fetched = 0, read = 0;
  auto all = listing::walk("c", kBounds, [&](const std::string&) -> Result<listing::BlobPage> {
    must(fetched < kBounds.max_pages);
    auto page = listing::read_blob_page(bodies[fetched++ % bodies.size()]);
    read += page.blobs.size();
    return page;
  });
  if (all) must(all->size() == read && read <= kBounds.max_blobs);
  return 0;
}
