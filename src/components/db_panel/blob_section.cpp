// One container section of the Blob tab, and the tab's path functions.
#include <algorithm>
#include <cstdio>

#include "components/db_panel/blob_tab.h"
#include "platform/rt/blocking.h"
#include "platform/text/unicode.h"
#include "platform/ui/spawn.h"
#include "platform/web/dialogs.h"

namespace components::db_panel {

namespace {

namespace blob = azurite_client;

// The slash belongs to the suffix: "a/.keep" matches while a bare ".keep" does not, and
// rows_with_folders can append it directly to a folder path.
constexpr std::string_view kKeep = "/.keep";

// A path without a slash comes back whole; "/tmp/in/a.csv" gives "a.csv".
std::string last_segment(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Parameters are by value because the click handler that spawns this coroutine returns while the
// dialog is still open; the coroutine frame keeps its own copies.
rt::Task<void> pick_import_file(BlobTabCells cells, ui::Page page) {
  auto pick = web::choose_open_file(web::window_of(page), web::OpenFileOptions{});
  const auto chosen = co_await std::move(pick);
  // A cancelled dialog leaves the earlier file and the typed path as they were.
  if (!chosen) co_return;
  const std::string path = text::lossy_utf8(chosen->native());
  // The file's name is only a default for the target, so a path that is already filled in is kept.
  if (text::trim_white_space(cells.import_path.peek()).empty()) {
    cells.import_path.set(text::lossy_utf8(chosen->filename().native()));
  }
  cells.import_file.set(path);
}

// Expects the caller to have put the container into `uploading`. That mark comes off as the very
// last step, after the relist, so the import and clear buttons stay disabled until the rows have
// been listed again.
rt::Task<void> import_file(BlobTabCells cells, std::string container, std::string local, std::string blob_name) {
  // The closure takes copies of the port and the strings only, so the pool thread never touches a
  // signal; those belong to the UI thread.
  auto job = rt::blocking_result([port = cells.blob_port, container, local, blob_name] {
    return blob::upload_blob(port, container, local, blob_name);
  });
  auto uploaded = co_await std::move(job);
  if (uploaded.ok()) {
    // Awaited, unlike the plain record call in clear, so the success line appears only once the
    // recorder is done with the file.
    co_await services::recorder::record_upload(container, local, blob_name, cells.recorder);
    cells.panel_status.set(PanelStatus{"↑ " + container + "/" + blob_name + " imported", false});
  } else {
    cells.panel_status.set(PanelStatus{"❌ import: " + uploaded.error(), true});
  }
  // Reuses the set helper to expand the container. This happens after a failed upload too, and
  // inserting a container that is already expanded changes nothing.
  mark_busy(cells.expanded, container, true);
  co_await relist_container(cells, container);
  mark_busy(cells.uploading, container, false);
}

// Expects the caller to have put the container into `clearing`, and takes it out at the end
// whether the deletion worked or not.
rt::Task<void> clear(BlobTabCells cells, std::string container) {
  auto job =
      rt::blocking_result([port = cells.blob_port, container] { return blob::clear_container(port, container); });
  auto cleared = co_await std::move(job);
  if (cleared.ok()) {
    // Empties the shown list without waiting for the relist below: relist_container changes
    // nothing when its listing fails, and the deleted rows would then stay on screen after a
    // successful clear.
    cells.containers.update([&](std::optional<ContainerList>& list) {
      if (!list) return;
      for (auto& [name, blobs] : *list) {
        if (name == container) blobs.clear();
      }
    });
    // Recorded on success only, so a clear that stopped halfway does not become a scenario step.
    services::recorder::record(cells.recorder, services::scenario::ClearContainer{container});
    cells.panel_status.set(
        PanelStatus{"🗑 " + container + ": " + std::to_string(*cleared) + " blob(s) deleted", false});
  } else {
    cells.panel_status.set(PanelStatus{"❌ " + container + ": " + cleared.error(), true});
  }
  // What the service holds now: a failed clear may have deleted some blobs.
  co_await relist_container(cells, container);
  mark_busy(cells.clearing, container, false);
}

}  // namespace

bool is_folder_entry(const std::string& name) { return name.size() >= kKeep.size() && name.ends_with(kKeep); }

// Splits at each slash and joins the parts that survive trimming: " a / /b.csv" has the parts "a",
// "" and "b.csv" and becomes "a/b.csv". Text made only of slashes and white space gives an empty
// string, which the import form treats as no target.
std::string clean_blob_path(const std::string& text) {
  std::string out;
  size_t start = 0;
  // The bound is inclusive because the last part may be empty. For "a/" the second pass starts at
  // 2, the size, finds nothing and drops it; start then becomes 3 and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const auto part = text::trim_white_space(std::string_view(text).substr(start, end - start));
    if (!part.empty()) {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

std::vector<BlobInfo> rows_with_folders(const std::vector<BlobInfo>& blobs) {
  std::set<std::string> existing;
  for (const auto& b : blobs) existing.insert(b.name);
  // A set, because blobs in the same folder all produce the same key and the folder must get one
  // row.
  std::set<std::string> keys;
  for (const auto& b : blobs) {
    // Each slash closes one ancestor folder: "a/b/c.txt" yields "a/.keep" and "a/b/.keep". A real
    // "a/.keep" yields its own name, which `existing` then filters out.
    for (size_t slash = b.name.find('/'); slash != std::string::npos; slash = b.name.find('/', slash + 1)) {
      std::string key = b.name.substr(0, slash) + std::string(kKeep);
      if (!existing.contains(key)) keys.insert(std::move(key));
    }
  }
  std::vector<BlobInfo> out = blobs;
  for (const auto& key : keys) out.push_back(BlobInfo{key, 0});
  // '.' sorts before digits and letters, so "a/.keep" lands ahead of "a/b.csv" and a folder's row
  // precedes such contents.
  std::stable_sort(out.begin(), out.end(), [](const BlobInfo& a, const BlobInfo& b) { return a.name < b.name; });
  return out;
}

// Slashes at the end of the folder are dropped before the last segment is looked for: "a/b/" with
// " /c/ " gives "a/c". A top-level folder has no parent to keep, so "b" simply becomes "c".
std::string rename_last_segment(const std::string& folder, const std::string& new_name) {
  std::string_view name = text::trim_white_space(new_name);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  std::string_view base = folder;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const size_t slash = base.rfind('/');
  if (slash == std::string_view::npos) return std::string(name);
  return std::string(base.substr(0, slash)) + "/" + std::string(name);
}

// Units step by 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 1048576 gives "1.0 MB". MB is
// the largest unit, so 2 GiB reads "2048.0 MB".
std::string size_text(uint64_t size) {
  if (size < 1024) return std::to_string(size) + " B";
  const double kb = static_cast<double>(size) / 1024.0;
  // Ample: even the largest uint64_t has 14 digits before the point when counted in MB.
  char buffer[64];
  if (kb < 1024.0) {
    std::snprintf(buffer, sizeof buffer, "%.1f KB", kb);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f MB", kb / 1024.0);
  }
  return buffer;
}

// The cells are shared by all sections, and each section finds its own state by container name.
// `import_target` and `confirm_clear` hold a single name, so at most one import form and one clear
// confirmation are open in the whole tab.
ui::Element blob_container_section(const BlobTabCells& cells, const ui::Page& page, const std::string& container,
                                   const std::vector<BlobInfo>& blobs) {
  const bool expanded = cells.expanded.get().contains(container);
  const bool clearing = cells.clearing.get().contains(container);
  const bool importing = cells.uploading.get().contains(container);
  const bool form_open = cells.import_target.get() == container;
  const bool confirming = cells.confirm_clear.get() == container;
  // Placeholder blobs do not count here: a container that holds nothing but "/.keep" entries keeps
  // its Clear button disabled.
  const bool has_real_blobs =
      std::any_of(blobs.begin(), blobs.end(), [](const BlobInfo& b) { return !is_folder_entry(b.name); });
  // Counts the blobs as listed, real placeholders included, but not the entries that
  // rows_with_folders adds for display.
  const std::string count = blobs.empty() ? std::string("empty")
                                          : std::to_string(blobs.size()) + " blob" + (blobs.size() == 1 ? "" : "s");

  auto import_button =
      ui::button()
          .cls(form_open ? "btn btn-small btn-run" : "btn btn-small")
          .disabled(clearing || importing)
          .title("Import a file into this container (choose the folder + name)")
          .on_click([cells, container] {
            // Peeks at the state at click time instead of capturing `form_open` from the render. A
            // second click on the same container closes the form.
            if (cells.import_target.peek() == container) {
              cells.import_target.set(std::nullopt);
              return;
            }
            // Opening the form here closes it for another container. File and path share the same
            // cells across containers, so they are reset or the previous choice would carry over.
            cells.import_target.set(container);
            cells.import_file.set(std::nullopt);
            cells.import_path.set(std::string());
          })(importing ? "↑ …" : "↑ Import");

  ui::Element clear_controls;
  // Deleting takes two clicks: the first only stores the name in `confirm_clear`, which swaps this
  // button for the confirm and cancel pair.
  if (!confirming) {
    clear_controls = ui::button()
                         .cls("btn btn-small")
                         .disabled(clearing || importing || !has_real_blobs)
                         .title(has_real_blobs ? "Delete all blobs in this container" : "Container is empty")
                         .on_click([cells, container] { cells.confirm_clear.set(container); })(
                             clearing ? "🗑 …" : "🗑 Clear");
  } else {
    clear_controls = ui::fragment(
        {ui::button()
             .cls("btn btn-small btn-danger")
             .disabled(clearing)
             .title("Confirm — delete ALL blobs in this container")
             .on_click([cells, container] {
               // The confirmation is withdrawn and the busy mark set before the task is spawned,
               // so both are in place before any deletion starts.
               cells.confirm_clear.set(std::nullopt);
               mark_busy(cells.clearing, container, true);
               ui::spawn(clear(cells, container));
             })(clearing ? "🗑 …" : "🗑 Confirm?"),
         ui::button().cls("btn btn-small").on_click([cells] { cells.confirm_clear.set(std::nullopt); })("Cancel")});
  }

  ui::Element form = ui::nothing();
  if (form_open) {
    const auto& file = cells.import_file.get();
    // The click handler cleans the path in the same way, so the preview shows the name that will
    // be uploaded: "payments//x.csv" previews as "payments/x.csv".
    const std::string target = clean_blob_path(cells.import_path.get());
    const bool can_upload = file && !target.empty();
    form = ui::div().cls("blob-import-form")(
        ui::div().cls("blob-import-row")(
            ui::button()
                .cls("btn btn-small")
                .title("Pick a local file to import")
                .on_click([cells, page] { ui::spawn(pick_import_file(cells, page)); })(
                    file ? "📄 " + last_segment(*file) : std::string("Choose file…"))),
        ui::div().cls("blob-import-row")(
            ui::input()
                .cls("blob-import-input")
                .attr("placeholder", "path/name  e.g.  payments/PAYMENT_TEST.csv")
                .value(cells.import_path.get())
                .on_input([path = cells.import_path](const ui::Event& e) { path.set(e.value); })),
        ui::div().cls("blob-import-row")(
            ui::span().cls("blob-import-preview")(can_upload ? "→ " + container + "/" + target : std::string()),
            ui::button()
                .cls("btn btn-small btn-run")
                .disabled(!can_upload || importing)
                .title("Upload the file to this path in one operation")
                .on_click([cells, container] {
                  // Checks again instead of relying on the disabled button, since the cells may
                  // have changed after the render that set it.
                  const auto local = cells.import_file.peek();
                  const std::string name = clean_blob_path(cells.import_path.peek());
                  if (!local || name.empty()) return;
                  mark_busy(cells.uploading, container, true);
                  // Closing the form cannot disturb the upload: the task gets its own copies of
                  // the local path and the cleaned name.
                  cells.import_target.set(std::nullopt);
                  ui::spawn(import_file(cells, container, *local, name));
                })("↑ Upload"),
            ui::button().cls("btn btn-small").title("Cancel").on_click([cells] {
              cells.import_target.set(std::nullopt);
            })("✗")));
  }

  ui::Element list = ui::nothing();
  if (expanded) {
    if (blobs.empty()) {
      list = ui::div().cls("blob-list")(
          ui::div().cls("blob-empty").attr("style", "padding:6px 0")("Container is empty"));
    } else {
      std::vector<ui::Element> rows;
      for (const auto& entry : rows_with_folders(blobs)) rows.push_back(blob_row(cells, page, container, entry));
      list = ui::div().cls("blob-list")(std::move(rows));
    }
  }

  // Keyed by container name, so a section keeps its identity when containers are added or removed
  // around it.
  return ui::div().cls("blob-container-wrapper").attr("data-container", container).key(container)(
      ui::div().cls("blob-container-row")(
          ui::button()
              .cls("blob-expand-btn")
              .title(expanded ? "Collapse" : "Expand blob list")
              .on_click([cells, container] {
                // Expanding starts no listing itself: the blobs already held are shown at once,
                // and the tab's poll picks the container up on its next round.
                mark_busy(cells.expanded, container, !cells.expanded.peek().contains(container));
              })(expanded ? "▼" : "▶"),
          ui::div().cls("blob-container-info")(ui::span().cls("blob-container-name")(container),
                                               ui::span().cls("blob-count")(count)),
          ui::div().cls("blob-container-actions")(std::move(import_button), std::move(clear_controls))),
      std::move(form), std::move(list));
}

}  // namespace components::db_panel
