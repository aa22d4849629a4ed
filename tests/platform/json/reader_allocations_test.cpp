// The reader builds each value where it stays: parsing allocates about what
// the finished value holds, never a copy of a member already read.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/json/json.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Kept out of line, so the compiler does not pair an inlined free with new.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

long allocations_of(const auto& fn) {
  const long before = g_allocations.load();
  fn();
  return g_allocations.load() - before;
}

// Nested objects of many members, each with a subtree, as in a workflow's
// actions: where growing a member vector copies, each level multiplies.
std::string nested_document() {
  std::string action = R"({"type":"Compose","inputs":{"headers":{"Content-Type":"application/json, charset utf-8"},)"
                       R"("body":{"items":[1,2,3],"text":"a longer text than the short string buffer"}},"runAfter":{}})";
  std::string actions = "{";
  for (int i = 0; i < 300; ++i) actions += (i ? ",\"Action_" : "\"Action_") + std::to_string(i) + "\":" + action;
  actions += "}";
  std::string scopes = "{";
  for (int i = 0; i < 20; ++i) {
    scopes += (i ? ",\"Scope_" : "\"Scope_") + std::to_string(i) + "\":{\"type\":\"Scope\",\"actions\":" + actions + "}";
  }
  scopes += "}";
  return R"({"definition":{"actions":)" + scopes + R"(,"triggers":{"manual":{"type":"Request"}}},"kind":"Stateful"})";
}

TEST(JsonReaderAllocations, ParsingAllocatesAboutWhatTheFinishedValueHolds) {
  const std::string text = nested_document();
  Result<Json> parsed = Err("not run");
  const long parsing = allocations_of([&] { parsed = jsonio::parse(text); });
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(*parsed, Json::parse(text));
  // A copy allocates each node, key and long string of the value once.
  Json copy;
  const long holding = allocations_of([&] { copy = *parsed; });
  EXPECT_LT(parsing, holding + holding / 2) << "parse " << parsing << ", value " << holding;
}

}  // namespace
