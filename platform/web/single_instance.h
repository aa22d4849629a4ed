// One program instance per desktop login: the first launch claims the
// application id on the session bus; a later launch hands what it was asked
// to open over to that instance and ends.
//
// Main thread. The first instance's requests arrive on the GLib default main
// context, so only while the UI loop runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GApplication GApplication;

namespace web {

class SingleInstance {
 public:
  // What a later launch asked for: a folder to show, or (nullopt) only to see
  // the program.
  using Request = std::function<void(std::optional<std::string> folder)>;

  // Claims ID for this process. When another process of this login holds it,
  // FOLDER (made absolute) or a request to be seen is handed to it, and the
  // result is handed_over(). Without a session bus this process runs alone.
  static std::unique_ptr<SingleInstance> claim(std::string_view id, const std::optional<std::string>& folder);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Another process holds the id and has been given the request: end now.
  bool handed_over() const { return handed_over_; }
  // What to do with later launches' requests (UI thread).
  void on_request(Request request) { request_ = std::move(request); }

 private:
  SingleInstance() = default;
  static void opened(GApplication*, void* files, int count, const char*, void* self);
  static void activated(GApplication*, void* self);

  GApplication* app_ = nullptr;
  bool handed_over_ = false;
  Request request_;
};

}  // namespace web
