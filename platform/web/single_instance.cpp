/*
 * Uses GApplication registration to decide which process is the primary, and the open and activate
 * signals to carry a later process's request to it. claim() registers and, in a remote process,
 * sends the request; opened() and activated() run in the primary and pass it to request_. A
 * request that arrives while request_ is unset is dropped, so on_request() belongs before the UI
 * loop.
 */
#include "platform/web/single_instance.h"

#include <gio/gio.h>

#include <cstdio>

namespace web {

std::unique_ptr<SingleInstance> SingleInstance::claim(std::string_view id, const std::optional<std::string>& folder) {
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  const std::string name(id);
  // An invalid id leaves app_ null and handed_over_ false, so the process runs alone.
  if (!g_application_id_is_valid(name.c_str())) return self;
  self->app_ = g_application_new(name.c_str(), G_APPLICATION_HANDLES_OPEN);
  // The handlers keep the raw pointer; it stays valid when the unique_ptr is moved, since the
  // object itself stays put.
  g_signal_connect(self->app_, "open", G_CALLBACK(opened), self.get());
  g_signal_connect(self->app_, "activate", G_CALLBACK(activated), self.get());
  GError* error = nullptr;
  if (!g_application_register(self->app_, nullptr, &error)) {
    std::fprintf(stderr, "vek: running as a separate instance: %s\n", error ? error->message : "no session bus");
    if (error) g_error_free(error);
    g_object_unref(self->app_);
    self->app_ = nullptr;
    return self;
  }
  if (!g_application_get_is_remote(self->app_)) return self;
  if (folder) {
    // Resolves a relative path against this process's working directory, which the primary need
    // not share.
    GFile* file = g_file_new_for_commandline_arg(folder->c_str());
    GFile* files[] = {file};
    g_application_open(self->app_, files, 1, "");
    g_object_unref(file);
  } else {
    g_application_activate(self->app_);
  }
  // The request is a message on the bus; it must leave before this process does.
  if (GDBusConnection* bus = g_application_get_dbus_connection(self->app_)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  self->handed_over_ = true;
  return self;
}

SingleInstance::~SingleInstance() {
  if (app_) g_object_unref(app_);
}

void SingleInstance::opened(GApplication*, void* files, int count, const char*, void* data) {
  auto* self = static_cast<SingleInstance*>(data);
  auto** list = static_cast<GFile**>(files);
  for (int i = 0; i < count; ++i) {
    char* path = g_file_get_path(list[i]);
    // A URI with no local path names no folder this program can open.
    if (path && self->request_) self->request_(std::string(path));
    g_free(path);
  }
}

void SingleInstance::activated(GApplication*, void* data) {
  auto* self = static_cast<SingleInstance*>(data);
  if (self->request_) self->request_(std::nullopt);
}

}  // namespace web
