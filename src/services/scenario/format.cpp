// The typed layer of the scenario reader and the canonical writer. A step is
// read whole as a generic value first and only then matched to its kind, so
// every problem inside a step is reported where the step ends.
#include "services/scenario/format.h"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "services/scenario/detail/json_text.h"

namespace services::scenario {
namespace {

using detail::Budget;
using detail::Cursor;
using detail::Members;
using detail::Stop;

// Where the reader puts a field's value; u64 and count are the same C++ type
// here, so they are told apart by wrappers.
struct U64Slot {
  uint64_t* value;
};
// With plain pointers the variant would hold the same type twice, and the visitor in store() could
// not choose between the error words "u64" and "usize".
struct CountSlot {
  std::size_t* value;
};
using Slot = std::variant<std::string*, std::optional<std::string>*, bool*, U64Slot, CountSlot,
                          std::optional<uint16_t>*, std::vector<std::string>*, TextMap*, Json*>;

// One row of a kind's field table. The slot points straight into the step the table was built
// from, so a row may be used only while that step stays where it is and keeps its kind.
struct Field {
  const char* name;
  Slot slot;
  bool required;
};

// The fields of one kind in write order.
class Fields {
 public:
  // A field that is not required may be absent from the input. Nothing is stored then, and the
  // member keeps the value the freshly made step gave it. Strings are required unless the caller
  // says otherwise; numbers are the other way round.
  void text(const char* name, std::string& v, bool required = true) { add(name, &v, required); }
  void optional_text(const char* name, std::optional<std::string>& v) { add(name, &v, false); }
  void boolean(const char* name, bool& v) { add(name, &v, false); }
  void u64(const char* name, uint64_t& v, bool required = false) { add(name, U64Slot{&v}, required); }
  void count(const char* name, std::size_t& v) { add(name, CountSlot{&v}, false); }
  void port(const char* name, std::optional<uint16_t>& v) { add(name, &v, false); }
  void list(const char* name, std::vector<std::string>& v) { add(name, &v, false); }
  void map(const char* name, TextMap& v, bool required = false) { add(name, &v, required); }
  // Presence is the only demand on this field. The slot takes whatever JSON value it is given, so
  // a written null counts as present and is stored as null.
  void json(const char* name, Json& v) { add(name, &v, true); }

  const std::vector<Field>& all() const { return fields_; }

 private:
  // The order of these calls is the order in which the writer puts the fields and in which missing
  // ones are looked for.
  void add(const char* name, Slot slot, bool required) { fields_.push_back({name, slot, required}); }
  std::vector<Field> fields_;
};

// Passed in place of a bare false, so that the tables below show at a glance which strings may be
// left out.
constexpr bool kOptional = false;

// Each kind has one overload, and both reading and writing go through it, so a field added here is
// accepted and printed at once. The std::visit in fields_of_step does not compile for a kind
// without an overload. The quoted names are the file format: changing one makes existing files
// lose that field or fail for want of it.
void fields_of(CreateContainer& s, Fields& f) { f.text("container", s.container); }
void fields_of(UploadFile& s, Fields& f) {
  f.text("container", s.container);
  f.text("file", s.file);
  f.text("blob_name", s.blob_name);
}
void fields_of(UploadInline& s, Fields& f) {
  f.text("container", s.container);
  f.text("blob_name", s.blob_name);
  f.text("content", s.content);
}
void fields_of(ClearContainer& s, Fields& f) { f.text("container", s.container); }
// The flag may be left out, as with all boolean fields, and then keeps the default of its struct.
void fields_of(CheckBlobExists& s, Fields& f) {
  f.text("container", s.container);
  f.text("blob_name", s.blob_name);
  f.boolean("exists", s.exists);
}
void fields_of(RenameFolder& s, Fields& f) {
  f.text("container", s.container);
  f.text("from", s.from);
  f.text("to", s.to);
}
void fields_of(DownloadBlob& s, Fields& f) {
  f.text("container", s.container);
  f.text("blob_name", s.blob_name);
  f.text("dest", s.dest);
}
void fields_of(CreateQueue& s, Fields& f) { f.text("queue", s.queue); }
void fields_of(SendMessage& s, Fields& f) {
  f.text("queue", s.queue);
  f.text("body", s.body);
  f.text("content_type", s.content_type, kOptional);
}
void fields_of(DrainQueue& s, Fields& f) { f.text("queue", s.queue); }
void fields_of(CreateSqlDatabase& s, Fields& f) { f.text("name", s.name); }
void fields_of(DropSqlDatabase& s, Fields& f) { f.text("name", s.name); }
void fields_of(RunSql& s, Fields& f) {
  f.text("database", s.database);
  f.text("sql", s.sql);
  f.optional_text("capture", s.capture);
}
void fields_of(TruncateTable& s, Fields& f) {
  f.text("database", s.database);
  f.text("schema", s.schema);
  f.text("table", s.table);
}
void fields_of(DropTable& s, Fields& f) {
  f.text("database", s.database);
  f.text("schema", s.schema);
  f.text("table", s.table);
}
void fields_of(CreateCosmosDatabase& s, Fields& f) { f.text("database", s.database); }
void fields_of(CreateCosmosContainer& s, Fields& f) {
  f.text("database", s.database);
  f.text("container", s.container);
  f.text("partition_key", s.partition_key, kOptional);
}
void fields_of(UpsertCosmosDocument& s, Fields& f) {
  f.text("database", s.database);
  f.text("container", s.container);
  f.json("document", s.document);
}
void fields_of(RunCosmosQuery& s, Fields& f) {
  f.text("database", s.database);
  f.text("container", s.container);
  f.text("query", s.query);
  f.optional_text("capture", s.capture);
}
void fields_of(RunWorkflow& s, Fields& f) {
  f.text("workflow", s.workflow);
  f.text("trigger", s.trigger, kOptional);
  f.text("body", s.body, kOptional);
  f.optional_text("capture", s.capture);
  f.boolean("expect_trigger_error", s.expect_trigger_error);
}
// Only the command must be given. The other six fields fall back to the struct's defaults, and a
// null for the working directory or the port means unset.
void fields_of(RunProcess& s, Fields& f) {
  f.text("command", s.command);
  f.list("args", s.args);
  f.optional_text("workdir", s.workdir);
  f.map("env", s.env);
  f.port("wait_for_port", s.wait_for_port);
  f.u64("wait_timeout_ms", s.wait_timeout_ms);
  f.boolean("stop_at_end", s.stop_at_end);
}
// The map must be present but may be empty: {} counts as seen and stores no entries.
void fields_of(SetSettings& s, Fields& f) { f.map("values", s.values, true); }
// With no fields the step is written as its "action" alone, and other members in the input are
// ignored like unknown ones.
void fields_of(RestoreSettings&, Fields&) {}
void fields_of(RestartFunc& s, Fields& f) { f.u64("timeout_ms", s.timeout_ms); }
// The duration is required here, unlike the time limits of the other kinds, which have defaults to
// fall back on.
void fields_of(Sleep& s, Fields& f) { f.u64("ms", s.ms, true); }
void fields_of(WaitForMessage& s, Fields& f) {
  f.text("queue", s.queue);
  f.text("path", s.path, kOptional);
  f.text("expected", s.expected, kOptional);
  f.count("min_count", s.min_count);
  f.u64("timeout_ms", s.timeout_ms);
}
void fields_of(WaitForRun& s, Fields& f) {
  f.text("workflow", s.workflow);
  f.u64("timeout_ms", s.timeout_ms);
  f.text("expect_status", s.expect_status, kOptional);
}
void fields_of(WaitForSql& s, Fields& f) {
  f.text("database", s.database);
  f.text("sql", s.sql);
  f.count("min_rows", s.min_rows);
  f.u64("timeout_ms", s.timeout_ms);
}
// The expected text is required here, whereas the waiting kind above lets it be left out.
void fields_of(Expect& s, Fields& f) {
  f.text("queue", s.queue);
  f.text("path", s.path, kOptional);
  f.text("expected", s.expected);
  f.count("min_count", s.min_count);
}
void fields_of(ExpectAction& s, Fields& f) {
  f.text("workflow", s.workflow);
  f.text("action_name", s.action_name);
  f.text("status", s.status, kOptional);
  f.optional_text("contains", s.contains);
  f.u64("timeout_ms", s.timeout_ms);
}

// Builds the table for whichever kind the step holds. The slots point into STEP and not into the
// table, so returning the table by value is fine, but moving STEP or giving it another kind leaves
// them dangling.
Fields fields_of_step(Step& step) {
  Fields f;
  std::visit([&](auto& kind) { fields_of(kind, f); }, step);
  return f;
}

// Turns a run-time index into a variant alternative, which C++ can only name at compile time. The
// fold compares the index with every position: for index 2 the tests for 0 and 1 fail and
// emplace<2> runs. An index past the end would leave the first alternative, so callers pass one
// below kStepKindCount.
template <size_t... I>
Step default_step(size_t index, std::index_sequence<I...>) {
  Step step;
  ((index == I ? (step.emplace<I>(), 0) : 0), ...);
  return step;
}

// For a value of the wrong JSON type, such as a string where a number belongs. A number of the
// right type but outside the range goes to invalid_value below.
std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + detail::describe(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + detail::describe(found) + ", expected " + std::string(expected);
}

// Built on the first unknown tag and kept for the rest of the run. The initialisation of a local
// static is thread-safe, which the any-thread promise of the header needs.
const std::string& variants_expected() {
  static const std::string text = [] {
    std::string out = "one of ";
    for (size_t i = 0; i < kStepKindCount; ++i) {
      if (i > 0) out += ", ";
      out += std::string("`") + kStepTags[i] + "`";
    }
    return out;
  }();
  return text;
}

// A map entry's heap block: the tree node with its key and value.
constexpr std::size_t kMapEntryBytes = 4 * sizeof(void*) + sizeof(TextMap::value_type);

// The error text for a value that does not fit SLOT, or none after moving it
// there. BUDGET, when given, also counts what the slot builds anew.
std::optional<std::string> store(Json& node, const Slot& slot, Budget* budget) {
  // One overload per slot type: it checks the JSON type first and then moves or converts. After an
  // error the node or the step may be partly changed, so the caller must drop both, as
  // step_from_members does with the step.
  struct Visitor {
    Json& node;
    Budget* budget;
    // The characters move to the step; the value's own string object goes.
    void take_text(std::string& to) const {
      // get_ref throws if the node is not a string, so each caller tests is_string() first.
      to = std::move(node.get_ref<std::string&>());
      if (budget) budget->release(sizeof(std::string));
    }
    std::optional<std::string> operator()(std::string* v) const {
      if (!node.is_string()) return invalid_type(node, "a string");
      take_text(*v);
      return std::nullopt;
    }
    std::optional<std::string> operator()(std::optional<std::string>* v) const {
      // Null clears the optional. field_json writes an unset optional as null, so this is what
      // makes such a field survive writing and reading back.
      if (node.is_null()) {
        v->reset();
        return std::nullopt;
      }
      if (!node.is_string()) return invalid_type(node, "a string");
      take_text(v->emplace());
      return std::nullopt;
    }
    std::optional<std::string> operator()(bool* v) const {
      if (!node.is_boolean()) return invalid_type(node, "a boolean");
      *v = node.get<bool>();
      return std::nullopt;
    }
    std::optional<std::string> unsigned_number(uint64_t& out, const char* expected) const {
      // A tree built in code can hold a non-negative number in signed form, so the sign is tested
      // and not only the storage type. A signed 5 is accepted, -1 is an invalid value, and 1.5
      // fails both type tests and is an invalid type.
      if (node.is_number_integer() && !node.is_number_unsigned()) {
        const auto n = node.get<int64_t>();
        if (n < 0) return invalid_value(node, expected);
        out = static_cast<uint64_t>(n);
        return std::nullopt;
      }
      if (!node.is_number_unsigned()) return invalid_type(node, expected);
      out = node.get<uint64_t>();
      return std::nullopt;
    }
    std::optional<std::string> operator()(U64Slot v) const { return unsigned_number(*v.value, "u64"); }
    std::optional<std::string> operator()(CountSlot v) const {
      uint64_t n = 0;
      if (auto e = unsigned_number(n, "usize")) return e;
      *v.value = static_cast<std::size_t>(n);
      return std::nullopt;
    }
    std::optional<std::string> operator()(std::optional<uint16_t>* v) const {
      if (node.is_null()) {
        v->reset();
        return std::nullopt;
      }
      uint64_t n = 0;
      if (auto e = unsigned_number(n, "u16")) return e;
      // Sign and type have been checked by now, leaving the upper bound: 65535 is stored, 65536 is
      // refused. Zero passes.
      if (n > 65535) return invalid_value(node, "u16");
      *v = static_cast<uint16_t>(n);
      return std::nullopt;
    }
    std::optional<std::string> operator()(std::vector<std::string>* v) const {
      if (!node.is_array()) return invalid_type(node, "a sequence");
      // Charged before the reserve, so a list over the budget is refused before its block is
      // allocated. An empty array allocates nothing and is not charged. A null budget, as
      // step_from_tree passes, switches the counting off.
      if (budget && !node.empty() && !budget->charge_block(node.size() * sizeof(std::string))) {
        return std::string(Budget::message());
      }
      // Filled on the side and handed over only when complete, so for ["a", 1] the error about 1
      // leaves the step's list as it was.
      std::vector<std::string> out;
      out.reserve(node.size());
      for (Json& item : node) {
        if (!item.is_string()) return invalid_type(item, "a string");
        out.push_back(std::move(item.get_ref<std::string&>()));
      }
      *v = std::move(out);
      return std::nullopt;
    }
    std::optional<std::string> operator()(TextMap* v) const {
      if (!node.is_object()) return invalid_type(node, "a map");
      auto& members = node.get_ref<Json::object_t&>();
      // All values are checked before the first is moved. The loop below takes members from the
      // back, so checking there would report the last bad member and not the first one in the
      // text.
      for (const auto& [key, value] : members) {
        if (!value.is_string()) return invalid_type(value, "a string");
      }
      // The object's keys cannot be moved out, so each map key is a copy;
      // every member goes as soon as it is copied (last first, its keys being
      // unique), so the keys are never held twice over.
      TextMap out;
      while (!members.empty()) {
        auto& [key, value] = members.back();
        if (budget && (!budget->charge_block(kMapEntryBytes) || !budget->charge_text(key.size()))) {
          return std::string(Budget::message());
        }
        out.emplace(key, std::move(value.get_ref<std::string&>()));
        // KEY refers into the member that pop_back destroys, so its capacity has to be read before
        // that call.
        if (budget) budget->release_string(key.capacity());
        members.pop_back();
      }
      *v = std::move(out);
      return std::nullopt;
    }
    std::optional<std::string> operator()(Json* v) const {
      *v = std::move(node);
      return std::nullopt;
    }
  };
  return std::visit(Visitor{node, budget}, slot);
}

// A step from the members of its object, whose values it takes; BUDGET as
// for store().
Result<Step> step_from_members(Members& members, Budget* budget) {
  // The tag is looked for in a pass of its own because "action" may stand after the fields it
  // gives meaning to. The pass goes on after a match, so that a second "action" is caught.
  std::optional<size_t> kind;
  for (const auto& [key, tag] : members) {
    if (key != "action") continue;
    if (kind) return Err("duplicate field `action`");
    if (!tag.is_string()) return Err(invalid_type(tag, "variant identifier"));
    const auto& name = tag.get_ref<const std::string&>();
    for (size_t k = 0; k < kStepKindCount; ++k) {
      // The position in kStepTags is used as the variant index by default_step, so the tags must
      // stand in the same order as the alternatives of Step.
      if (name == kStepTags[k]) kind = k;
    }
    if (!kind) return Err("unknown variant `" + name + "`, expected " + variants_expected());
  }
  if (!kind) return Err("missing field `action`");

  Step step = default_step(*kind, std::make_index_sequence<kStepKindCount>{});
  Fields fields = fields_of_step(step);
  // This refers into the local table, which therefore needs a name of its own; taken from the
  // temporary result of fields_of_step it would dangle.
  const auto& all = fields.all();
  std::vector<bool> seen(all.size(), false);
  for (auto& [key, value] : members) {
    if (key == "action") continue;
    // A member that matches no field runs off the end of this loop and is ignored, even when
    // repeated. Type errors and duplicates are reported in the order of the input.
    for (size_t f = 0; f < all.size(); ++f) {
      if (key != all[f].name) continue;
      if (seen[f]) return Err("duplicate field `" + key + "`");
      seen[f] = true;
      if (auto error = store(value, all[f].slot, budget)) return Err(*error);
      break;
    }
  }
  // Missing fields are looked for only after all the given ones were accepted, in write order: an
  // upload with neither "file" nor "blob_name" is reported for `file`.
  for (size_t f = 0; f < all.size(); ++f) {
    if (all[f].required && !seen[f]) return Err(std::string("missing field `") + all[f].name + "`");
  }
  return step;
}

// The step that is next in CUR: read whole, then matched to its kind.
// MEMBERS is a buffer kept from one step to the next.
std::optional<Stop> read_one_step(Cursor& cur, Members& members, Result<Step>& out) {
  // Two kinds of failure are kept apart. A returned Stop means the text itself could not be read
  // further; a value that was read but is no valid step goes into OUT as an error without a
  // position, which the caller adds.
  auto c = cur.peek_token();
  if (c && *c == '{') {
    members.clear();
    if (auto stop = cur.read_members(members)) return stop;
    out = step_from_members(members, &cur.budget());
    // What the step did not take (the tag, unknown members) goes with the
    // buffer's next use; the tag is the one value every step has.
    for (const auto& [key, value] : members) {
      if (key == "action" && value.is_string()) {
        cur.budget().release_string(value.get_ref<const std::string&>().capacity());
      }
    }
    return std::nullopt;
  }
  Json found;
  if (auto stop = cur.read_value(found)) return stop;
  out = Err(invalid_type(found, "internally tagged enum Step"));
  return std::nullopt;
}

// Writing -------------------------------------------------------------------

Json field_json(const Slot& slot) {
  // The counterpart of store(): each slot is written in a form that store() accepts for the same
  // slot type.
  struct Visitor {
    Json operator()(std::string* v) const { return *v; }
    Json operator()(std::optional<std::string>* v) const { return *v ? Json(**v) : Json(nullptr); }
    Json operator()(bool* v) const { return *v; }
    Json operator()(U64Slot v) const { return *v.value; }
    Json operator()(CountSlot v) const { return static_cast<uint64_t>(*v.value); }
    Json operator()(std::optional<uint16_t>* v) const {
      return *v ? Json(static_cast<uint64_t>(**v)) : Json(nullptr);
    }
    Json operator()(std::vector<std::string>* v) const {
      Json out = Json::array();
      for (const auto& item : *v) out.push_back(item);
      return out;
    }
    Json operator()(TextMap* v) const {
      Json out = Json::object();
      for (const auto& [key, value] : *v) out[key] = value;
      return out;
    }
    Json operator()(Json* v) const { return *v; }
  };
  return std::visit(Visitor{}, slot);
}

// Scenario reading, member by member from the text --------------------------

// The type error for the value that is next: placed at an array's or an
// object's opening bracket, after any other value (read to describe it).
Stop type_error_here(Cursor& cur, std::string_view expected) {
  auto c = cur.peek_token();
  if (!c) return cur.at_next("EOF while parsing a value");
  Json found;
  if (*c == '[' || *c == '{') {
    found = *c == '[' ? Json::array() : Json::object();
    return cur.at_next(invalid_type(found, expected));
  }
  // A malformed value yields its own reading error here in place of the type error.
  if (auto stop = cur.read_value(found)) return *stop;
  return cur.here(invalid_type(found, expected));
}

std::optional<Stop> read_text(Cursor& cur, std::string& out) {
  auto c = cur.peek_token();
  if (c && *c == '"') return cur.read_string(out);
  return type_error_here(cur, "a string");
}

std::optional<Stop> read_text_map(Cursor& cur, TextMap& out) {
  auto c = cur.peek_token();
  if (!c || *c != '{') return type_error_here(cur, "a map");
  // enter and leave come in pairs around a container. The early returns skip leave, which is fine
  // because the callers give up the cursor after a Stop.
  if (auto stop = cur.enter()) return stop;
  cur.advance();
  bool first = true;
  for (;;) {
    bool done = false;
    std::string key;
    if (auto stop = cur.next_key(first, done, key)) return stop;
    if (done) break;
    std::string value;
    if (auto stop = read_text(cur, value)) return stop;
    if (auto stop = cur.charge(kMapEntryBytes)) return stop;
    if (!cur.budget().charge_text(key.capacity()) || !cur.budget().charge_text(value.capacity())) {
      return cur.here(Budget::message());
    }
    // A repeated key is no error here, unlike a repeated field: {"a":"1","a":"2"} gives "2". Both
    // occurrences are charged to the budget.
    out.insert_or_assign(std::move(key), std::move(value));
  }
  cur.leave();
  return std::nullopt;
}

std::optional<Stop> read_steps(Cursor& cur, std::vector<Step>& out) {
  auto c = cur.peek_token();
  if (!c || *c != '[') return type_error_here(cur, "a sequence");
  if (auto stop = cur.enter()) return stop;
  cur.advance();
  Members members;
  bool first = true;
  for (;;) {
    bool done = false;
    if (auto stop = cur.next_element(first, done)) return stop;
    if (done) break;
    // Only a filler, since Result needs a value: read_one_step sets it whenever it returns no
    // Stop.
    Result<Step> step = Err("");
    if (auto stop = read_one_step(cur, members, step)) return stop;
    if (!step) return cur.here(step.error());
    // Counted before the list grows (the old block lives on while it moves).
    if (out.size() == out.capacity()) {
      // Growing by hand keeps push_back from reallocating uncounted. Capacity goes 0, 8, 16, 32;
      // in the step from 8 to 16 the budget briefly carries 24 steps, because both blocks exist
      // while the elements move.
      const size_t old = out.capacity();
      const size_t grown = std::max<size_t>(8, 2 * old);
      if (auto stop = cur.charge(grown * sizeof(Step))) return stop;
      out.reserve(grown);
      if (old > 0) cur.budget().release(old * sizeof(Step));
    }
    out.push_back(std::move(step).value());
  }
  cur.leave();
  return std::nullopt;
}

std::optional<Stop> read_scenario_object(Cursor& cur, Scenario& out) {
  auto c = cur.peek_token();
  if (!c || *c != '{') return type_error_here(cur, "struct Scenario");
  if (auto stop = cur.enter()) return stop;
  cur.advance();
  bool has_name = false, has_description = false, has_vars = false, has_steps = false;
  // Runs before the value is read, so a duplicate is reported right after its key and the first
  // value stays in place.
  auto once = [&](bool& seen, const char* key) -> std::optional<Stop> {
    if (seen) return cur.here(std::string("duplicate field `") + key + "`");
    seen = true;
    return std::nullopt;
  };
  bool first = true;
  for (;;) {
    bool done = false;
    std::string key;
    if (auto stop = cur.next_key(first, done, key)) return stop;
    if (done) break;
    std::optional<Stop> stop;
    if (key == "name") {
      // The assignment in the condition is intended: the value is read only if once() returned no
      // Stop, and either failure ends up in the same variable.
      if (!(stop = once(has_name, "name"))) stop = read_text(cur, out.name);
    } else if (key == "description") {
      if (!(stop = once(has_description, "description"))) stop = read_text(cur, out.description);
    } else if (key == "vars") {
      if (!(stop = once(has_vars, "vars"))) stop = read_text_map(cur, out.vars);
    } else if (key == "steps") {
      if (!(stop = once(has_steps, "steps"))) stop = read_steps(cur, out.steps);
    } else {
      // Unknown members are read and dropped, so they must still be well-formed JSON.
      Json ignored;
      stop = cur.read_value(ignored);
    }
    if (stop) return stop;
  }
  cur.leave();
  // Checked after the closing brace, "name" first, so an empty object is reported for `name`. The
  // description and the variables may be absent and stay at their defaults.
  if (!has_name) return cur.here("missing field `name`");
  if (!has_steps) return cur.here("missing field `steps`");
  return std::nullopt;
}

}  // namespace

// The tag is put in before the fields because the tree keeps its members in insertion order. The
// values are copied, so the tree does not depend on STEP afterwards.
Json step_to_tree(const Step& step) {
  Json out = Json::object();
  out["action"] = step_tag(step);
  // The field table takes references for reading; writing only looks.
  Fields fields = fields_of_step(const_cast<Step&>(step));
  for (const Field& field : fields.all()) out[field.name] = field_json(field.slot);
  return out;
}

std::string write_step(const Step& step) { return jsonio::pretty(step_to_tree(step)); }

std::string write_scenario(const Scenario& scenario) {
  Json out = Json::object();
  out["name"] = scenario.name;
  out["description"] = scenario.description;
  Json vars = Json::object();
  for (const auto& [key, value] : scenario.vars) vars[key] = value;
  out["vars"] = std::move(vars);
  Json steps = Json::array();
  // Steps use the same tree as write_step, so a step shown alone has the same members in the same
  // order as in the file.
  for (const Step& step : scenario.steps) steps.push_back(step_to_tree(step));
  out["steps"] = std::move(steps);
  return jsonio::pretty(out) + "\n";
}

Result<Scenario> read_scenario(std::string_view text) {
  Cursor cur(text);
  Scenario out;
  if (auto stop = read_scenario_object(cur, out)) return Err(stop->message);
  if (auto stop = cur.finish()) return Err(stop->message);
  return out;
}

// Finds the bytes of the "name" value and splices the new one in, without rebuilding the text from
// records. Other members are read only to get past them and steps are not matched to kinds, so
// acceptance here does not mean read_scenario would accept the text.
Result<std::string> with_name(std::string_view text, std::string_view name) {
  Cursor cur(text);
  auto c = cur.peek_token();
  if (!c || *c != '{') return Err(type_error_here(cur, "struct Scenario").message);
  if (auto stop = cur.enter()) return Err(stop->message);
  cur.advance();
  // Start and end offset of the value, end exclusive. In {"name": "a"} the value covers 9 to 12:
  // bytes 0 to 8 are kept, the new string follows, then the rest from byte 12.
  std::optional<std::pair<size_t, size_t>> span;
  bool first = true;
  for (;;) {
    bool done = false;
    std::string key;
    if (auto stop = cur.next_key(first, done, key)) return Err(stop->message);
    if (done) break;
    (void)cur.peek_token();
    // Taken after the peek, so that it marks the first byte of the value and the space before it
    // is kept.
    const size_t start = cur.offset();
    Json value;
    if (auto stop = cur.read_value(value)) return Err(stop->message);
    if (key == "name") {
      if (span) return Err(cur.here("duplicate field `name`").message);
      if (!value.is_string()) return Err(type_error_here(cur, "a string").message);
      span.emplace(start, cur.offset());
    }
  }
  cur.leave();
  if (!span) return Err(cur.here("missing field `name`").message);
  if (auto stop = cur.finish()) return Err(stop->message);
  std::string out(text.substr(0, span->first));
  // Going through the JSON writer adds the quotes and escapes, so a quote inside NAME cannot end
  // the string early.
  out += jsonio::compact(Json(std::string(name)));
  out += text.substr(span->second);
  return out;
}

Result<Step> read_step(std::string_view text) {
  Cursor cur(text);
  Members members;
  Result<Step> step = Err("");
  if (auto stop = read_one_step(cur, members, step)) return Err(stop->message);
  // Errors about the step's content come without a position, so it is appended here; the messages
  // of a Stop are passed on as they are.
  if (!step) return Err(step.error() + cur.here_suffix());
  if (auto stop = cur.finish()) return Err(stop->message);
  return step;
}

Result<Step> step_from_tree(const Json& tree) {
  if (!tree.is_object()) return Err(invalid_type(tree, "internally tagged enum Step"));
  Members members;
  members.reserve(tree.size());
  // The members are copied because step_from_members moves values out of them and the caller's
  // tree is const.
  for (const auto& [key, value] : tree.items()) members.emplace_back(key, value);
  return step_from_members(members, nullptr);
}

Result<Step> parse_step(std::string_view text) {
  auto step = read_step(text);
  if (!step) return Err("Not a valid step: " + step.error());
  return step;
}

std::string step_to_json(const Step& step) { return write_step(step); }

}  // namespace services::scenario
