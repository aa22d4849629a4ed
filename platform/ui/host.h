// The sink a root renders into: the page of one window, or the headless test
// host. Called on the UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ui {

enum class ScriptMode { Fire, Reply, Stream };

// "fire" | "reply" | "stream", the names the page runtime expects.
std::string_view script_mode_name(ScriptMode mode);

class Host {
 public:
  virtual ~Host() = default;
  // A JSON array of patch ops for window.__vek.apply, applied in order.
  virtual void apply_patch(std::string json_ops) = 0;
  // window.__vek.run(id, mode, source): `source` is a function body receiving
  // (reply, data); the data it needs is already embedded in it as JSON.
  virtual void run_script(uint64_t id, ScriptMode mode, std::string source) = 0;
  virtual void set_title(std::string title) = 0;
  // The page head's stylesheet (kept across reloads by the window); the root
  // calls it only when the text changed.
  virtual void set_stylesheet(std::string css) { (void)css; }
};

}  // namespace ui
