#include "platform/web/dialogs.h"

#include <gtk/gtk.h>

#include "platform/web/window.h"

namespace web {
namespace {

struct DialogState {
  GtkFileChooserNative* dialog;
  PathCallback done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogState> state(static_cast<DialogState*>(data));
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(file);
      g_free(file);
    }
  }
  auto done = std::move(state->done);
  g_object_unref(state->dialog);
  if (done) done(std::move(chosen));
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& entry : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, entry.name.c_str());
    for (const auto& pattern : entry.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

void show(Window* parent, const std::string& title, GtkFileChooserAction action, const char* accept,
          const std::function<void(GtkFileChooser*)>& configure, PathCallback done) {
  GtkWindow* owner = parent ? parent->gtk_window() : nullptr;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), owner, action, accept, "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  configure(GTK_FILE_CHOOSER(dialog));
  auto* state = new DialogState{dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void set_folder(GtkFileChooser* chooser, const std::optional<std::filesystem::path>& folder) {
  if (folder) gtk_file_chooser_set_current_folder(chooser, folder->c_str());
}

}  // namespace

void choose_folder(Window* parent, std::string title, PathCallback done) {
  show(parent, title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", [](GtkFileChooser*) {}, std::move(done));
}

void choose_open_file(Window* parent, const OpenFileOptions& options, PathCallback done) {
  show(parent, options.title, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open",
       [&](GtkFileChooser* chooser) {
         add_filters(chooser, options.filters);
         set_folder(chooser, options.folder);
       },
       std::move(done));
}

void choose_save_file(Window* parent, const SaveFileOptions& options, PathCallback done) {
  show(parent, options.title, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save",
       [&](GtkFileChooser* chooser) {
         gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
         add_filters(chooser, options.filters);
         set_folder(chooser, options.folder);
         if (!options.suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, options.suggested_name.c_str());
       },
       std::move(done));
}

}  // namespace web
