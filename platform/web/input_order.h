// Keeps a window's pointer clicks behind the key presses typed before them.
//
// WebKit hands key presses to the page one at a time, each after the page
// has handled the previous one, but sends pointer events on a queue of their
// own. A click that follows quick typing can therefore reach the page before
// the last keys do, and act on a text box that does not hold them yet. This
// counts the key presses given to the web view and the ones the page runtime
// reports (it posts {"kind": "keys", "payload": {"seen": n}} on each trusted
// keydown), and holds button presses and releases, and the pointer events
// behind a held one, until the page has seen every key typed before them.
// A page that stops reporting (it went away, or a key never reached it) lets
// the held events go after kStall without a report, and the counts start
// again from the page's.
//
// Thread: UI thread only. Lifetime: owned by its Window, which it outlives
// by nothing: the destructor drops held events and the stall timer.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;

namespace web {

class InputOrder {
 public:
  static constexpr std::chrono::milliseconds kStall{500};

  // Watches VIEW's key and pointer signals; VIEW must outlive this object.
  explicit InputOrder(GtkWidget* view);
  ~InputOrder();
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;

  // The page runtime has seen SEEN trusted keydowns since it started.
  void page_saw_keys(std::uint64_t seen);
  // A new page runtime started (first load or reload): it has seen no key.
  void page_started();

 private:
  friend struct InputOrderSignals;

  struct Held {
    GdkEvent* event;
    std::uint64_t keys;  // key presses the page must have seen first
  };

  // TRUE when EVENT was held back (the view must not see it now). A button
  // event waits for the keys sent before it; any event waits behind one held.
  bool hold(const GdkEvent* event, bool is_button);
  // Hands the view the held events whose keys the page has seen, in order.
  void release();
  void restart_stall_timer();
  void stalled();

  GtkWidget* view_;
  std::uint64_t keys_sent_ = 0;
  std::uint64_t keys_seen_ = 0;
  std::deque<Held> held_;
  bool replaying_ = false;
  unsigned stall_timer_ = 0;
};

}  // namespace web
