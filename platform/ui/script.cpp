/*
 * Sends script source to the page of a window and turns the answers into coroutine results. The
 * source is wrapped with its data and handed to the root with a sink that feeds an unbounded
 * channel: eval awaits one message from it, while a ScriptStream keeps the receiver for many. The
 * root is held weakly across suspensions, so a waiting script does not keep its window alive.
 */
#include "platform/ui/script.h"

#include "platform/ui/internal/root_core.h"
#include "platform/ui/owner.h"

namespace ui {

namespace {

// The page calls the source as a function of (reply, data); the data travels
// as a JSON literal inside a wrapper, so it can never become code.
std::string wrap(const std::string& source, const Json& data) {
  std::string out = "return (function (reply, data) {\n";
  out += source;
  // The newline before the brace keeps a source that ends in a // comment from swallowing the rest
  // of the wrapper.
  out += "\n}).call(this, reply, ";
  // With the replace handler, invalid UTF-8 in the data becomes U+FFFD instead of making dump
  // throw.
  out += data.dump(-1, ' ', false, Json::error_handler_t::replace);
  out += ");";
  return out;
}

detail::ReplySink sink_for(rt::Sender<detail::ScriptReply> tx) {
  return [tx](detail::ReplyKind kind, const Json& value, const std::string* error) mutable {
    detail::ScriptReply reply;
    reply.end = kind == detail::ReplyKind::End;
    reply.value = value;
    if (error) reply.error = *error;
    tx.send(std::move(reply));
  };
}

rt::Task<Result<Json>> eval_task(std::weak_ptr<detail::RootCore> weak, std::string source) {
  std::shared_ptr<detail::RootCore> root = weak.lock();
  if (!root) co_return Err("The window is closed.");
  auto channel = rt::unbounded<detail::ScriptReply>();
  uint64_t request = root->send_script(ScriptMode::Reply, std::move(source), sink_for(channel.first));
  // The sink now holds the one sender left, so when the root drops the sink the channel closes and
  // recv below gives nullopt.
  channel.first = rt::Sender<detail::ScriptReply>();
  // A strong reference kept over the co_await would hold the root alive until the script answered.
  root.reset();
  // Its destructor runs on every way out, also when a cancelled task's frame is destroyed while
  // suspended.
  struct Forget {
    std::weak_ptr<detail::RootCore> root;
    uint64_t request;
    ~Forget() {
      if (auto r = root.lock()) r->forget_request(request);
    }
  } forget{weak, request};
  std::optional<detail::ScriptReply> reply = co_await channel.second.recv();
  if (!reply || reply->end) co_return Err("The page was closed or reloaded before the script answered.");
  if (reply->error) co_return Err("The page script failed: " + *reply->error);
  co_return std::move(reply->value);
}

}  // namespace

// A default or moved-from stream has an empty root_, so it forgets nothing.
ScriptStream::~ScriptStream() {
  if (auto root = root_.lock()) root->forget_request(request_);
}

rt::Task<std::optional<Json>> ScriptStream::next() {
  std::optional<detail::ScriptReply> reply = co_await replies_.recv();
  if (!reply || reply->end || reply->error) co_return std::nullopt;
  co_return std::move(reply->value);
}

rt::Task<Result<Json>> Page::eval(std::string source, Json data) const {
  return eval_task(root_, wrap(source, data));
}

void Page::run_script(std::string source, Json data) const {
  if (auto root = root_.lock()) root->send_script(ScriptMode::Fire, wrap(source, data), {});
}

ScriptStream Page::stream_script(std::string source, Json data) const {
  ScriptStream stream;
  auto root = root_.lock();
  if (!root) return stream;
  auto channel = rt::unbounded<detail::ScriptReply>();
  stream.root_ = root_;
  stream.replies_ = std::move(channel.second);
  stream.request_ = root->send_script(ScriptMode::Stream, wrap(source, data), sink_for(std::move(channel.first)));
  return stream;
}

void Page::set_title(std::string title) const {
  if (auto root = root_.lock()) root->set_title(std::move(title));
}

void Page::set_stylesheet(std::string css) const {
  if (auto root = root_.lock()) root->set_stylesheet(std::move(css));
}

Host* Page::host() const {
  auto root = root_.lock();
  return root ? &root->host() : nullptr;
}

Page use_page() {
  detail::Owner* owner = detail::current_owner();
  if (!owner || !owner->root()) return Page();
  return Page(owner->root()->weak_from_this());
}

// Not a coroutine itself, so the current owner is read at the call and not at a later resume.
rt::Task<Result<Json>> eval(std::string source, Json data) { return use_page().eval(std::move(source), std::move(data)); }
void run_script(std::string source, Json data) { use_page().run_script(std::move(source), std::move(data)); }
ScriptStream stream_script(std::string source, Json data) {
  return use_page().stream_script(std::move(source), std::move(data));
}
void set_title(std::string title) { use_page().set_title(std::move(title)); }

}  // namespace ui
