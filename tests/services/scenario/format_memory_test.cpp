// What reading a scenario file costs in memory, counted by this program's own
// allocator: every heap block the reader makes is seen, whatever makes it.
#include "services/scenario/format.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

// A block's share of the heap: what the allocator gave plus its header word.
std::size_t block_bytes(void* p) { return malloc_usable_size(p) + sizeof(std::size_t); }

void* counted_alloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  const std::size_t live = g_live += block_bytes(p);
  std::size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void counted_free(void* p) {
  if (!p) return;
  g_live -= block_bytes(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace services::scenario {
namespace {

constexpr std::size_t kFileBytes = std::size_t{4} << 20;

// "[ELEMENT,ELEMENT,…]" of about kFileBytes.
std::string repeated(std::string_view open, std::string_view element, std::string_view close) {
  std::string text(open);
  while (text.size() < kFileBytes) {
    text += element;
    text += ',';
  }
  text.pop_back();
  text += close;
  return text;
}

std::string numbered(std::string_view open, std::string_view before, std::string_view after, std::string_view close) {
  std::string text(open);
  for (std::size_t i = 0; text.size() < kFileBytes; ++i) {
    text += before;
    text += std::to_string(i);
    text += after;
    text += ',';
  }
  text.pop_back();
  text += close;
  return text;
}

std::string upsert(const std::string& document) {
  return R"({"name": "big", "steps": [{"action": "upsert_cosmos_document", "database": "d", "container": "c", )"
         R"("document": )" +
         document + "}]}";
}

// A document as a person or a tool writes it: records of texts and numbers,
// two-space indented.
std::string pretty_records() {
  std::string records = "[";
  for (std::size_t i = 0; records.size() < kFileBytes; ++i) {
    const std::string n = std::to_string(i);
    records += "\n      {\n        \"id\": \"order-" + n + "\",\n        \"customer\": \"Contoso " + n +
               "\",\n        \"quantity\": " + n + ",\n        \"tags\": [\"new\", \"priority\"]\n      },";
  }
  records.pop_back();
  return records + "\n    ]";
}

struct Shape {
  const char* name;
  std::string text;
  bool loads;  // false: refused by the bound
};

TEST(ScenarioReaderMemory, ThePeakStaysWithinTenTimesTheFileWhateverItHolds) {
  const Shape shapes[] = {
      {"zeros", upsert(repeated("[", "0", "]")), false},
      {"empty strings", upsert(repeated("[", "\"\"", "]")), false},
      {"empty arrays", upsert(repeated("[", "[]", "]")), false},
      {"empty objects", upsert(repeated("[", "{}", "]")), false},
      {"nested pairs", upsert(repeated("[", "[[0]]", "]")), false},
      {"one wide object", upsert(numbered("{", "\"k", "\":0", "}")), false},
      {"repeated keys", upsert(repeated("{", "\"k\":0", "}")), false},
      {"tiny steps", repeated(R"({"name": "many", "steps": [)", R"({"action":"restore_settings"})", "]}"), false},
      {"settings map",
       numbered(R"({"name": "s", "steps": [{"action": "set_settings", "values": {)", "\"K", "\":\"v\"", "}}]}"),
       false},
      {"vars map", numbered(R"({"name": "v", "steps": [], "vars": {)", "\"V", "\":\"x\"", "}}"), false},
      // Keys of about 41 characters, each copied into the map: within the
      // bound, as each member read goes once it is copied.
      {"settings with long keys",
       numbered(R"({"name": "s", "steps": [{"action": "set_settings", "values": {)",
                "\"SETTING_WITH_A_LONG_DESCRIPTIVE_NAME_", "\":\"v\"", "}}]}"),
       true},
      {"vars with long keys",
       numbered(R"({"name": "v", "steps": [], "vars": {)", "\"VARIABLE_WITH_A_LONG_DESCRIPTIVE_NAME_", "\":\"x\"", "}}"),
       true},
      // Texts of 31 to 36 characters, each read into a string of its own
      // size: within the bound.
      {"settings with long values",
       numbered(R"({"name": "s", "steps": [{"action": "set_settings", "values": {)", "\"K", "\":\"a value of thirty-one characters\"", "}}]}"),
       true},
      {"records", upsert(pretty_records()), true},
      {"long text", R"({"name": "t", "steps": [{"action": "upload_inline", "container": "c", "blob_name": "b", )"
                    R"("content": ")" + std::string(kFileBytes, 'x') + "\"}]}",
       true},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const std::size_t before = g_live.load();
    g_peak = before;
    auto read = read_scenario(shape.text);
    const std::size_t peak = g_peak.load() - before;
    if (shape.loads) {
      EXPECT_TRUE(read.ok()) << read.error();
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_NE(read.error().find("too many values"), std::string::npos) << read.error();
    }
    // The text itself is the file's size once more.
    EXPECT_LE(peak + shape.text.size(), 10 * shape.text.size())
        << peak / shape.text.size() << " bytes per byte of text";
    // What the reader holds, loaded or refused, is within its own bound
    // (and a refusal's message).
    EXPECT_LE(peak, 8 * shape.text.size() + 1024) << static_cast<double>(peak) / shape.text.size() << " times the text";
  }
}

}  // namespace
}  // namespace services::scenario
