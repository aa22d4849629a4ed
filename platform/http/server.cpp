#include "platform/http/server.h"

#include "platform/http/event_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace http {
namespace {

// Idle keep-alive connections hold a worker until this runs out, so it bounds stop().
constexpr time_t kKeepAliveSeconds = 1;

ServerRequest to_request(const httplib::Request& req) {
  ServerRequest out;
  out.method = req.method;
  out.path = req.path;
  out.target = req.target;
  size_t q = req.target.find('?');
  if (q != std::string::npos) out.query = req.target.substr(q + 1);
  for (const auto& [name, value] : req.headers) {
    // Added by the library, not sent by the peer.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    out.headers.emplace_back(name, value);
  }
  out.body = req.body;
  return out;
}

}  // namespace

Server::Server(Handler handler) : handler_(std::move(handler)) {}

Server::Server(Handler handler, TlsFiles tls) : handler_(std::move(handler)), tls_(std::move(tls)) {}

Server::Server(Handler handler, ServerOptions options) : handler_(std::move(handler)), options_(options) {}

Server::~Server() { stop(); }

Result<int> Server::start(std::string host, int port) {
  if (server_ || events_) return Err("The server was already started");
  if (options_.event_driven && !tls_) {
    events_ = std::make_unique<detail::EventServer>(handler_, options_);
    auto bound = events_->start(host, port);
    if (!bound) {
      events_.reset();
      return bound;
    }
    port_ = *bound;
    return bound;
  }
  if (tls_) {
    auto tls = std::make_unique<httplib::SSLServer>(tls_->certificate.c_str(), tls_->private_key.c_str());
    if (!tls->is_valid()) return Err("Could not load the TLS certificate '" + tls_->certificate.string() + "' or its key");
    server_ = std::move(tls);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // The library's default sets SO_REUSEPORT, which would let a second server
  // bind the same port silently; only allow rebinding over TIME_WAIT.
  server_->set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // The library writes a response's head and body apart; with Nagle's
  // algorithm the body would wait for the peer's delayed ACK (about 40 ms)
  // on every keep-alive request after the first.
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_timeout(kKeepAliveSeconds);
  if (options_.max_body_bytes) server_->set_payload_max_length(options_.max_body_bytes);
  if (options_.keep_alive_requests) server_->set_keep_alive_max_count(options_.keep_alive_requests);
  if (size_t threads = options_.threads) {
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  }

  // No routes are registered: the library's router matches paths with
  // std::regex, whose recursion overflows the stack on long paths. A request
  // that finds no route arrives here with its body read and status 404;
  // anything else at this point is the library's own error (bad request,
  // payload too large) and is sent as it is.
  server_->set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
    if (res.status != 404) return httplib::Server::HandlerResponse::Unhandled;
    // The library would cut the body to a Range header while keeping our
    // status; the handler sees the header and answers ranges itself. The
    // request object is the library's own non-const one.
    const_cast<httplib::Request&>(req).ranges.clear();
    ServerResponse answer;
    try {
      answer = handler_(to_request(req));
    } catch (const std::exception& e) {
      answer = ServerResponse{500, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string("Internal error: ") + e.what()};
    } catch (...) {
      answer = ServerResponse{500, {{"Content-Type", "text/plain; charset=utf-8"}}, "Internal error"};
    }
    res.status = answer.status;
    res.headers.clear();
    for (auto& [name, value] : answer.headers) res.headers.emplace(name, value);
    res.body = std::move(answer.body);
    return httplib::Server::HandlerResponse::Handled;
  }));

  errno = 0;
  int bound = port == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    int err = errno;
    server_.reset();
    return Err("Could not listen on " + host + ":" + std::to_string(port) + ": " +
               (err ? std::system_category().message(err) : std::string("the address is not available")));
  }
  port_ = bound;

  listener_ = std::thread([this] {
    server_->listen_after_bind();
    listener_ended_ = true;
  });
  // stop() is lost on a server that has not begun listening yet; wait for it.
  while (!server_->is_running() && !listener_ended_) std::this_thread::yield();
  return bound;
}

void Server::stop() {
  if (events_) events_->stop();
  if (!server_) return;
  server_->stop();
  if (listener_.joinable()) listener_.join();
}

}  // namespace http
