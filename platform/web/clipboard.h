// The desktop clipboard.
#pragma once

#include <string>
#include <vector>

namespace web {

// Puts TEXT on the clipboard; true when a display's clipboard took it (false
// without a display). UI thread only; the process keeps serving the text
// until something else takes the clipboard.
bool clipboard_write(const std::string& text);

// Same, callable from any thread: the write is posted to the UI thread.
void clipboard_write_from_any_thread(std::string text);

// The test seam: while a FakeClipboard lives, clipboard_write records the
// text instead of touching GTK and answers ACCEPT. Test code only, on the UI
// (test) thread; one at a time.
class FakeClipboard {
 public:
  explicit FakeClipboard(bool accept = true);
  ~FakeClipboard();
  FakeClipboard(const FakeClipboard&) = delete;
  FakeClipboard& operator=(const FakeClipboard&) = delete;

  const std::vector<std::string>& texts() const { return texts_; }
  bool accept() const { return accept_; }
  void record(std::string text) { texts_.push_back(std::move(text)); }

 private:
  bool accept_;
  std::vector<std::string> texts_;
};

}  // namespace web
