/*
 * Shows file choosers as awaitable tasks. Each choose function packs its arguments into a request,
 * and run_dialog() either records it with the active fake or shows a native dialog, then waits on
 * a channel for one answer. An empty answer stands for cancelling, a closed parent window or no
 * GTK. The native dialog lives in the waiting task's frame, so its lifetime follows the task.
 */
#include "platform/web/dialogs.h"

#include <gtk/gtk.h>

#include <deque>
#include <memory>
#include <utility>

#include "platform/rt/channel.h"
#include "platform/ui/script.h"
#include "platform/web/app.h"
#include "platform/web/fake_dialogs.h"
#include "platform/web/window.h"

namespace web {

namespace fs = std::filesystem;
using Answer = std::optional<fs::path>;

struct FakeDialogs::State {
  std::vector<DialogRequest> requests;
  // Requests still awaiting an answer, oldest first.
  std::deque<rt::Sender<Answer>> waiting;
  // Answers given in advance; a new request takes the front one and never enters the waiting
  // queue.
  std::deque<Answer> preset;

  // Removes closed channels from the front only, which is enough for answer() to reach the oldest
  // live request. Closed ones further back stay queued, and pending() skips them.
  void drop_cancelled() {
    while (!waiting.empty() && waiting.front().is_closed()) waiting.pop_front();
  }
};

namespace {

// While set, requests go to this state and neither GTK nor an App is needed.
FakeDialogs::State* g_fake = nullptr;

// One shown native dialog. Owned by the awaiting task, so cancelling the task
// closes the dialog; GTK's callbacks only ever send into the channel.
struct NativeDialog {
  GtkFileChooserNative* dialog = nullptr;
  GtkWidget* parent = nullptr;  // a reference is held while connected
  gulong response_handler = 0;
  gulong parent_handler = 0;
  rt::Sender<Answer> answer;

  NativeDialog() = default;
  // The signal handlers hold this object's raw address, so it must not be copied and stays on the
  // heap.
  NativeDialog(const NativeDialog&) = delete;
  NativeDialog& operator=(const NativeDialog&) = delete;

  ~NativeDialog() {
    // Handlers are disconnected before anything is destroyed, so no callback can reach an object
    // that is half gone.
    if (parent) {
      // A destroyed widget has already dropped its handlers.
      if (g_signal_handler_is_connected(parent, parent_handler)) g_signal_handler_disconnect(parent, parent_handler);
      g_object_unref(parent);
    }
    if (dialog) {
      if (g_signal_handler_is_connected(dialog, response_handler)) g_signal_handler_disconnect(dialog, response_handler);
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
      // Destroying a native dialog does not drop the caller's reference, so it is released
      // separately.
      g_object_unref(dialog);
    }
  }
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* self = static_cast<NativeDialog*>(data);
  // Stays empty for any response other than accept, and for a choice that has no local file name.
  Answer chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = fs::path(file);
      g_free(file);
    }
  }
  self->answer.send(std::move(chosen));
}

// The parent window is going: the dialog goes with it and answers nothing.
void on_parent_destroyed(GtkWidget*, gpointer data) {
  auto* self = static_cast<NativeDialog*>(data);
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(self->dialog));
  // If a response was already sent, this second answer is ignored, since run_dialog() receives
  // only once.
  self->answer.send(std::nullopt);
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& entry : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, entry.name.c_str());
    // A file passes the filter when it matches any one of its patterns.
    for (const auto& pattern : entry.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

std::unique_ptr<NativeDialog> show_native(const DialogRequest& request, GtkWindow* owner,
                                          rt::Sender<Answer> answer) {
  // The defaults suit opening a file, so that case below changes nothing.
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Open";
  switch (request.kind) {
    case DialogKind::Folder:
      action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
      accept = "_Select";
      break;
    case DialogKind::OpenFile:
      break;
    case DialogKind::SaveFile:
      action = GTK_FILE_CHOOSER_ACTION_SAVE;
      accept = "_Save";
      break;
  }
  auto self = std::make_unique<NativeDialog>();
  self->answer = std::move(answer);
  self->dialog = gtk_file_chooser_native_new(request.title.c_str(), owner, action, accept, "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(self->dialog), TRUE);
  auto* chooser = GTK_FILE_CHOOSER(self->dialog);
  add_filters(chooser, request.filters);
  if (request.folder) gtk_file_chooser_set_current_folder(chooser, request.folder->c_str());
  if (request.kind == DialogKind::SaveFile) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  }
  self->response_handler = g_signal_connect(self->dialog, "response", G_CALLBACK(on_response), self.get());
  if (owner) {
    // The reference keeps the widget's memory valid after the window is destroyed, so the
    // destructor can still ask whether the handler is connected.
    self->parent = GTK_WIDGET(g_object_ref(owner));
    self->parent_handler = g_signal_connect(self->parent, "destroy", G_CALLBACK(on_parent_destroyed), self.get());
  }
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(self->dialog));
  return self;
}

rt::Task<Answer> run_dialog(DialogRequest request) {
  // The channel is unbounded, so a GTK callback can send without waiting, and a preset answer sent
  // before the receive below is kept.
  auto [tx, rx] = rt::unbounded<Answer>();
  std::unique_ptr<NativeDialog> shown;
  if (g_fake) {
    g_fake->requests.push_back(request);
    if (!g_fake->preset.empty()) {
      tx.send(std::move(g_fake->preset.front()));
      g_fake->preset.pop_front();
    } else {
      g_fake->waiting.push_back(std::move(tx));
    }
  } else {
    App* app = App::instance();
    if (!app) co_return std::nullopt;  // no GTK in this process
    GtkWindow* owner = nullptr;
    if (request.parent_window != 0) {
      // The parent is looked up by id only now, so a window that closed in the meantime gives an
      // empty answer instead of a dangling pointer.
      Window* parent = app->find_window(request.parent_window);
      if (!parent) co_return std::nullopt;  // closed before the dialog could show
      owner = parent->gtk_window();
    }
    shown = show_native(request, owner, std::move(tx));
  }
  std::optional<Answer> got = co_await rx.recv();
  // A channel that ends without a value reads the same as a cancelled dialog.
  co_return got ? std::move(*got) : std::nullopt;
}

// Window ids start at 1, so 0 marks a dialog without a parent.
std::uint64_t id_of(Window* window) { return window ? window->id() : 0; }

}  // namespace

rt::Task<Answer> choose_folder(Window* parent, std::string title, std::optional<fs::path> folder) {
  DialogRequest request;
  request.kind = DialogKind::Folder;
  request.title = std::move(title);
  request.folder = std::move(folder);
  request.parent_window = id_of(parent);
  return run_dialog(std::move(request));
}

rt::Task<Answer> choose_open_file(Window* parent, OpenFileOptions options) {
  DialogRequest request;
  request.kind = DialogKind::OpenFile;
  request.title = std::move(options.title);
  request.folder = std::move(options.folder);
  request.filters = std::move(options.filters);
  request.parent_window = id_of(parent);
  return run_dialog(std::move(request));
}

rt::Task<Answer> choose_save_file(Window* parent, SaveFileOptions options) {
  DialogRequest request;
  request.kind = DialogKind::SaveFile;
  request.title = std::move(options.title);
  request.folder = std::move(options.folder);
  request.filters = std::move(options.filters);
  request.suggested_name = std::move(options.suggested_name);
  request.parent_window = id_of(parent);
  return run_dialog(std::move(request));
}

// Null when the page's host is not a real window, as with the headless test host; the choose
// functions accept that as "no parent".
Window* window_of(const ui::Page& page) { return dynamic_cast<Window*>(page.host()); }

FakeDialogs::FakeDialogs() : state_(std::make_unique<State>()) { g_fake = state_.get(); }

FakeDialogs::~FakeDialogs() {
  // A fake created later may have replaced this one, and its registration must survive.
  if (g_fake == state_.get()) g_fake = nullptr;
}

const std::vector<DialogRequest>& FakeDialogs::requests() const { return state_->requests; }

std::size_t FakeDialogs::pending() const {
  std::size_t n = 0;
  for (const auto& waiting : state_->waiting) n += waiting.is_closed() ? 0 : 1;
  return n;
}

bool FakeDialogs::answer(std::optional<fs::path> chosen) {
  state_->drop_cancelled();
  // With nobody waiting the choice is discarded, not saved for later; answer_next() is the way to
  // supply one early.
  if (state_->waiting.empty()) return false;
  state_->waiting.front().send(std::move(chosen));
  state_->waiting.pop_front();
  return true;
}

// Serves a future request only; one that is already waiting still needs answer().
void FakeDialogs::answer_next(std::optional<fs::path> chosen) { state_->preset.push_back(std::move(chosen)); }

}  // namespace web
