// Native file dialogs (GtkFileChooserNative: the desktop portal when there is
// one, else GTK's own dialog) as awaitable tasks, modal to a window.
//
//   web::Window* window = web::window_of(ui::use_page());   // in a handler
//   auto pick = web::choose_folder(window, "Select folder");
//   std::optional<std::filesystem::path> folder = co_await std::move(pick);
//
// Thread: UI thread only; GTK work stays there and never blocks: the dialog
// shows when the task is first awaited and the task resumes when it closes.
// Each task yields the chosen path, or nullopt when the user cancelled, the
// dialog could not be shown, or PARENT closed (the dialog closes with it).
// PARENT (nullptr = no parent) need only be alive at the call: it is
// remembered by id, so a window that closes before the task starts is no
// danger either (the result is nullopt). Cancelling the task closes the
// dialog; nothing is delivered afterwards.
//
// Headless tests answer dialogs through web::FakeDialogs (fake_dialogs.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/rt/task.h"

namespace ui {
class Page;
}

namespace web {

class Window;

struct FileFilter {
  std::string name;                   // "Workflow files"
  std::vector<std::string> patterns;  // "*.json"
  bool operator==(const FileFilter&) const = default;
};

struct OpenFileOptions {
  std::string title;
  std::vector<FileFilter> filters;  // the first is selected; empty = all files
  std::optional<std::filesystem::path> folder;
};

struct SaveFileOptions {
  std::string title;
  std::string suggested_name;
  std::optional<std::filesystem::path> folder;
  std::vector<FileFilter> filters;
};

// FOLDER is where the dialog opens (the dialog's own default when unset).
rt::Task<std::optional<std::filesystem::path>> choose_folder(Window* parent, std::string title,
                                                             std::optional<std::filesystem::path> folder = {});
rt::Task<std::optional<std::filesystem::path>> choose_open_file(Window* parent, OpenFileOptions options);
// Asks before replacing an existing file.
rt::Task<std::optional<std::filesystem::path>> choose_save_file(Window* parent, SaveFileOptions options);

// The window PAGE renders into: how a component reaches its own window to
// make a dialog modal to it. nullptr when the page is gone or is not a
// window's (the headless test host). Take it right before the call; do not
// keep the pointer across a co_await (keep the ui::Page instead).
Window* window_of(const ui::Page& page);

// What a dialog was asked to show; the test seam reports it.
enum class DialogKind { Folder, OpenFile, SaveFile };

struct DialogRequest {
  DialogKind kind = DialogKind::Folder;
  std::string title;
  std::optional<std::filesystem::path> folder;
  std::vector<FileFilter> filters;
  std::string suggested_name;      // save dialogs
  std::uint64_t parent_window = 0;  // Window::id(), 0 = no parent
};

}  // namespace web
