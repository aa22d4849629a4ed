// One row of an expanded container: a blob or a virtual folder, with its
// download, folder upload and folder rename.
#include "components/db_panel/blob_tab.h"
#include "platform/rt/blocking.h"
#include "platform/text/unicode.h"
#include "platform/ui/spawn.h"
#include "platform/web/dialogs.h"
#include "services/sb_amqp.h"

#include <algorithm>

namespace components::db_panel {

namespace {

namespace blob = azurite_client;
namespace recorder = services::recorder;

// The part after the last slash: "in/2024/a.csv" gives "a.csv", and a name without a slash is
// returned whole.
std::string display_name_of(const std::string& row_name) {
  const size_t slash = row_name.rfind('/');
  return slash == std::string::npos ? row_name : row_name.substr(slash + 1);
}

// Renders the template named TEMPLATE for DISPLAY and sends it to the
// template's queue on the local Service Bus emulator.
rt::Task<void> send_event(BlobTabCells cells, std::string template_name, std::string display, std::string key) {
  // Looked up again by name, since the list may have changed after the row was drawn. The pointer
  // leads into the cell's own list, so the queue is copied and the body rendered before the first
  // co_await; it must not be used after one. If the template is gone, only the busy mark is
  // cleared.
  const services::msg_template::MessageTemplate* found = nullptr;
  for (const auto& t : cells.templates.peek()) {
    if (t.name == template_name) {
      found = &t;
      break;
    }
  }
  if (found) {
    const std::string queue = found->queue;
    auto body = found->render(display, services::msg_template::RenderContext{"DEV", ""});
    if (!body.ok()) {
      cells.panel_status.set(PanelStatus{"Template '" + template_name + "': " + body.error(), true});
    } else {
      services::sb_amqp::AmqpOptions options;
      options.port = cells.sb_port;
      auto sent = co_await services::sb_amqp::send_amqp_message("localhost", queue, *body, options);
      if (!sent.ok()) {
        cells.panel_status.set(PanelStatus{"Send to " + queue + " failed: " + sent.error(), true});
      } else {
        recorder::record(cells.recorder, services::scenario::SendMessage{queue, *body, "application/json"});
        cells.panel_status.set(
            PanelStatus{"✅ Sent '" + template_name + "' for " + display + " → " + queue, false});
      }
    }
  }
  // Outside the branches, so a missing template, a render error, a failed send and a success all
  // re-enable the button.
  mark_busy(cells.sending, key, false);
}

// Asks for a target file, then downloads on the blocking pool. A cancelled dialog changes nothing
// but the busy mark. BLOB_NAME is the full path in the container, SUGGESTED only its last segment.
rt::Task<void> download(BlobTabCells cells, ui::Page page, std::string container, std::string blob_name,
                        std::string suggested, std::string key) {
  web::SaveFileOptions options;
  options.suggested_name = suggested;
  auto pick = web::choose_save_file(web::window_of(page), std::move(options));
  const auto chosen = co_await std::move(pick);
  if (chosen) {
    const std::string path = text::lossy_utf8(chosen->native());
    auto job = rt::blocking_result([port = cells.blob_port, container, blob_name, path] {
      return blob::download_blob(port, container, blob_name, path);
    });
    auto saved = co_await std::move(job);
    if (saved.ok()) {
      // The recording gets the path as relative_to_project gives it for the recorder's project
      // folder, not the raw path the download was written to.
      const std::string dest = recorder::relative_to_project(cells.recorder.peek().project_dir, path);
      recorder::record(cells.recorder, services::scenario::DownloadBlob{container, blob_name, dest});
      cells.panel_status.set(PanelStatus{"↓ " + container + "/" + blob_name + " saved", false});
    } else {
      cells.panel_status.set(PanelStatus{"❌ download: " + saved.error(), true});
    }
  }
  mark_busy(cells.downloading, key, false);
}

rt::Task<void> upload_into(BlobTabCells cells, ui::Page page, std::string container, std::string folder,
                           std::string key) {
  auto pick = web::choose_open_file(web::window_of(page), web::OpenFileOptions{});
  const auto chosen = co_await std::move(pick);
  if (chosen) {
    const std::string local = text::lossy_utf8(chosen->native());
    // The picked file keeps its own name below the folder: FOLDER "in/2024" and a local a.csv give
    // "in/2024/a.csv".
    const std::string blob_name = folder + "/" + text::lossy_utf8(chosen->filename().native());
    auto job = rt::blocking_result([port = cells.blob_port, container, local, blob_name] {
      return blob::upload_blob(port, container, local, blob_name);
    });
    auto uploaded = co_await std::move(job);
    if (uploaded.ok()) {
      co_await recorder::record_upload(container, local, blob_name, cells.recorder);
      cells.panel_status.set(PanelStatus{"↑ " + container + "/" + blob_name + " uploaded", false});
    } else {
      cells.panel_status.set(PanelStatus{"❌ upload: " + uploaded.error(), true});
    }
    // Uses the busy-set helper on the set of expanded containers, so the container is open when
    // its new listing arrives. Both steps follow a failed upload as well; only a cancelled dialog
    // skips them.
    mark_busy(cells.expanded, container, true);
    co_await relist_container(cells, container);
  }
  // Cleared after the relisting, so the button stays disabled until the rows are up to date.
  mark_busy(cells.uploading, key, false);
}

// FROM and TO are full folder paths within the container. On success the job's answer is the
// number of blobs moved, which the status line shows.
rt::Task<void> rename(BlobTabCells cells, std::string container, std::string from, std::string to, std::string key) {
  auto job = rt::blocking_result([port = cells.blob_port, container, from, to] {
    return blob::rename_virtual_folder(port, container, from, to);
  });
  auto moved = co_await std::move(job);
  if (moved.ok()) {
    recorder::record(cells.recorder, services::scenario::RenameFolder{container, from, to});
    cells.panel_status.set(
        PanelStatus{"✏️ " + from + " → " + to + " (" + std::to_string(*moved) + " blob(s) moved)", false});
  } else {
    cells.panel_status.set(PanelStatus{"❌ rename: " + moved.error(), true});
  }
  // Runs after a failure too, so the rows show what the container holds by then rather than what
  // the rename was meant to leave.
  co_await relist_container(cells, container);
  mark_busy(cells.renaming, key, false);
}

}  // namespace

// Builds the row from the cells: an event button if a template matches, then either the download
// button or the folder's upload and rename controls. Each click marks its key busy and spawns a
// task, and that task clears the mark when it ends.
ui::Element blob_row(const BlobTabCells& cells, const ui::Page& page, const std::string& container,
                     const BlobInfo& entry) {
  const bool folder = is_folder_entry(entry.name);
  // A folder entry's name is six characters longer than the folder's path, so a 16-character name
  // leaves 10. The number must agree with the names is_folder_entry accepts.
  const std::string row_name = folder ? entry.name.substr(0, entry.name.size() - 6) : entry.name;
  const std::string display = display_name_of(row_name);
  // Includes the container so that equal paths in two containers do not share busy marks.
  const std::string key = container + "/" + row_name;
  // The folder test comes first: a folder inside another folder also has a slash in its name but
  // keeps the folder class.
  const char* row_class = folder                                     ? "blob-row blob-folder-row"
                          : entry.name.find('/') != std::string::npos ? "blob-row blob-nested-row"
                                                                      : "blob-row";

  std::vector<ui::Element> actions;
  // Templates are matched against the last segment, not the path, and the break makes the first
  // match in list order the only one offered.
  for (const auto& t : cells.templates.get()) {
    if (!t.matches(display)) continue;
    const bool sending = cells.sending.get().contains(key);
    actions.push_back(ui::button()
                          .cls("btn btn-small blob-event-btn")
                          .disabled(sending)
                          .title("Send \"" + t.name + "\" event for this file to " + t.queue)
                          .on_click([cells, name = t.name, display, key] {
                            // Marked before the spawn, so the button is already disabled by the
                            // time the task starts; the other actions of the row follow the same
                            // order.
                            mark_busy(cells.sending, key, true);
                            ui::spawn(send_event(cells, name, display, key));
                          })(sending ? "⚡ …" : "⚡"));
    break;
  }
  if (!folder) {
    const bool busy = cells.downloading.get().contains(key);
    actions.push_back(ui::button()
                          .cls("btn btn-small blob-dl-btn")
                          .disabled(busy)
                          .title("Download blob")
                          .on_click([cells, page, container, name = entry.name, display, key] {
                            mark_busy(cells.downloading, key, true);
                            ui::spawn(download(cells, page, container, name, display, key));
                          })(busy ? "↓ …" : "↓"));
  } else {
    const bool uploading = cells.uploading.get().contains(key);
    const bool renaming = cells.renaming.get().contains(key);
    actions.push_back(ui::button()
                          .cls("btn btn-small blob-folder-upload-btn")
                          .disabled(uploading)
                          .title("Upload a file into this folder")
                          .on_click([cells, page, container, row_name, key] {
                            mark_busy(cells.uploading, key, true);
                            ui::spawn(upload_into(cells, page, container, row_name, key));
                          })(uploading ? "↑ …" : "↑ Upload"));
    const auto& target = cells.rename_target.get();
    // One cell holds the rename target, so at most one folder is being renamed in place, and
    // starting on another row moves the input there. The container is compared too, because
    // another container may have a folder of the same path.
    if (target && target->first == container && target->second == row_name) {
      actions.push_back(ui::input()
                            .cls("blob-rename-input")
                            .value(cells.rename_text.get())
                            .on_input([text = cells.rename_text](const ui::Event& e) { text.set(e.value); }));
      actions.push_back(ui::button()
                            .cls("btn btn-small")
                            .title("Apply rename")
                            .disabled(renaming)
                            .on_click([cells, container, row_name, key] {
                              // Reads the text at the moment of the click. Clearing the target
                              // then closes the input, and the pencil button that returns is
                              // disabled through the renaming mark.
                              const std::string to = rename_last_segment(row_name, cells.rename_text.peek());
                              cells.rename_target.set(std::nullopt);
                              mark_busy(cells.renaming, key, true);
                              ui::spawn(rename(cells, container, row_name, to, key));
                            })(renaming ? "…" : "✓"));
      actions.push_back(ui::button().cls("btn btn-small").title("Cancel rename").on_click([cells] {
        cells.rename_target.set(std::nullopt);
      })("✗"));
    } else {
      actions.push_back(ui::button()
                            .cls("btn btn-small blob-rename-btn")
                            .disabled(renaming)
                            .title("Rename this folder (copies then deletes — blob storage has no real folders)")
                            .on_click([cells, container, row_name, display] {
                              // The text is set before the target, so the input opens already
                              // filled with the folder's current name.
                              cells.rename_text.set(display);
                              cells.rename_target.set(std::make_pair(container, row_name));
                            })(renaming ? "✏️ …" : "✏️"));
    }
  }

  // Rows show only their last segment, so the depth of the path is what
  // tells which folder a row lives in.
  const auto depth = std::count(row_name.begin(), row_name.end(), '/');
  // Indents 18px per slash in row_name: "in/2024/a.csv" has two and gets 36px, a top-level row 0.
  // The key is the untrimmed entry name, so a folder and a blob that share a path remain separate
  // rows.
  return ui::div().cls(row_class).title(row_name).key(entry.name).style("padding-left", std::to_string(depth * 18) + "px")(
      ui::span().cls("blob-row-icon")(folder ? "📁" : "📄"), ui::span().cls("blob-name")(display),
      ui::span().cls("blob-size")(folder ? std::string() : size_text(entry.size)), std::move(actions));
}

}  // namespace components::db_panel
