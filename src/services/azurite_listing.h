// The Blob service's XML listings as the client reads them: container names,
// a page of blobs with its continuation marker, and the walk over every page
// of a container, which a listing that never ends (markers that come back,
// pages or blobs past their bounds) cannot keep going. Pure; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "services/azure_sb_inventory.h"

namespace azurite_client::listing {

using BlobInfo = services::azure_cli::BlobInfo;

struct BlobPage {
  std::vector<BlobInfo> blobs;
  std::string next_marker;  // empty on the last page
};

// Undoes XML's character and entity references; unknown ones stay as written.
std::string xml_decode(std::string_view s);

// The container names of a container listing, decoded.
std::vector<std::string> read_container_names(std::string_view body);

// The blobs of a blob listing page (each <Blob> element read on its own, so
// one without a length never takes the next one's) and its marker.
BlobPage read_blob_page(std::string_view body);

struct WalkBounds {
  std::size_t max_pages = 0;
  std::size_t max_blobs = 0;
};

// Every blob of CONTAINER, page after page: FETCH gives the page that
// follows a marker ("" for the first). A marker seen before, or more pages
// or blobs than BOUNDS, ends the walk with an error naming the container.
Result<std::vector<BlobInfo>> walk(const std::string& container, const WalkBounds& bounds,
                                   const std::function<Result<BlobPage>(const std::string& marker)>& fetch);

}  // namespace azurite_client::listing
