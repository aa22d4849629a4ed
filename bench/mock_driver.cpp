// Runs the mock server on a fixture contract for bench/mock_vs_nginx.sh:
// writes the stub reply's bytes to the file given as the first argument,
// prints "port N" once it listens, and serves until standard input closes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "platform/rt/loop.h"
#include "services/mock/server.h"

namespace {

// The GET endpoint has to stay last: main writes the example of endpoints.back() as the stub
// reply.
services::mock::MockContract fixture() {
  services::mock::MockContract contract;
  contract.app_settings["Orders_Url"] = {"https://orders.example.com/v1", "https://orders.example.com/v1", {},
                                         services::mock::SettingKind::Url};
  services::mock::Endpoint other;
  other.method = "POST";
  // emplace returns the string it has just stored, so the template and the resolved URL are the
  // same literal text here.
  other.url_template = other.url_resolved.emplace("https://orders.example.com/v1/orders");
  contract.endpoints.push_back(other);
  services::mock::Endpoint orders;
  orders.method = "GET";
  orders.url_template = "@{appsetting('Orders_Url')}/orders/{id}";
  orders.url_resolved = "https://orders.example.com/v1/orders/{id}";
  orders.response.example = Json::parse(
      R"({"id":"00000000-0000-0000-0000-000000000000","status":"","total":0,"lines":[{"sku":"","quantity":0}]})");
  contract.endpoints.push_back(orders);
  return contract;
}

// On failure this quits the loop and leaves out empty, which main turns into exit code 1. The
// contract is taken by reference and lives in main beyond loop.run().
rt::Task<void> serve(rt::Loop& loop, const services::mock::MockContract& contract, std::optional<services::mock::MockServer>& out) {
  auto started = co_await services::mock::MockServer::start(contract, services::mock::EventBus::create());
  if (!started) {
    std::cerr << "mock_driver: " << started.error() << "\n";
    loop.quit();
    co_return;
  }
  // std::endl flushes, so a script reading through a pipe sees the port at once.
  std::cout << "port " << started->port() << std::endl;
  // The server moves into main's optional because started dies with this coroutine.
  out.emplace(std::move(*started));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mock_driver STUB_FILE\n";
    return 2;
  }
  const auto contract = fixture();
  std::ofstream(argv[1], std::ios::binary) << jsonio::compact(contract.endpoints.back().response.example);

  rt::Loop loop;
  rt::Scope scope;
  std::optional<services::mock::MockServer> server;
  scope.spawn(serve(loop, contract, server));
  std::thread stdin_watch([&loop] {
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    loop.quit();
  });
  loop.run();
  // If the start failed, the thread may still be blocked in getline, and a join would wait until
  // standard input closes.
  stdin_watch.detach();
  if (!server) return 1;
  return 0;
}
