// Native file dialogs (GtkFileChooserNative: the desktop portal when there is
// one, else GTK's own dialog), modal to a window.
//
// Thread: UI thread only. Each call returns at once; DONE runs later on the
// UI thread with the chosen path, or nullopt when the user cancelled or the
// dialog could not be shown. DONE is called exactly once; it must not rely on
// PARENT still being open (the window may close while the dialog is up).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace web {

class Window;

struct FileFilter {
  std::string name;                   // "Workflow files"
  std::vector<std::string> patterns;  // "*.json"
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

using PathCallback = std::function<void(std::optional<std::filesystem::path>)>;

void choose_folder(Window* parent, std::string title, PathCallback done);
void choose_open_file(Window* parent, const OpenFileOptions& options, PathCallback done);
// Asks before replacing an existing file.
void choose_save_file(Window* parent, const SaveFileOptions& options, PathCallback done);

}  // namespace web
