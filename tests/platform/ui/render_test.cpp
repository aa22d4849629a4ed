// Rendering into the page: in-place patches, keyed moves, unmounting, props
// equality, escaping, and what the page (or its scripts) owns.
#include "platform/ui/root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/test_host.h"

namespace {

using ui::Element;
using ::testing::IsEmpty;

// Components are mounted in a TestHost, changed through cells or simulated input, and compared
// with the page's text, attributes, node ids and patch log. A render subscribes to the cells it
// reads, so a test writes a cell, settles the host and then looks at the page. Patch counts start
// from a mark taken before the action, which keeps the mount's own patches out; structural_ops
// sums the el, tx, rm and ins operations since such a mark. Equal node ids before and after a
// change show that a node was kept and not rebuilt.
size_t structural_ops(const ui::TestHost& host, size_t since) {
  return host.count_ops("el", since) + host.count_ops("tx", since) + host.count_ops("rm", since) +
         host.count_ops("ins", since);
}

Element SearchBox() {
  auto text = ui::use_signal("");
  // The input's value comes from text and its input handler writes text back, so a keystroke
  // re-renders the very component that holds the focused input. The echo shows the same cell.
  return ui::div()(ui::input().id("q").value(text.get()).on_input([text](const ui::Event& e) { text.set(e.value); }),
                   ui::span().id("echo")(text.get()));
}

TEST(Render, FocusAndCaretSurviveTheInputsOwnComponentReRenderingOnEveryKeystroke) {
  ui::TestHost host;
  host.mount(ui::component(SearchBox));
  ui::TestNode q = host.find("#q");
  q.focus();
  size_t mark = host.patches().size();

  q.type("helo");
  // Four letters give four patches: typing is handled letter by letter and not merged into one
  // update.
  EXPECT_EQ(host.patches().size() - mark, 4u);  // one re-render per keystroke
  // Puts the caret between "l" and "o" of "helo". The next "l" then makes "hello" and leaves the
  // caret at 4; a caret reset to the end would show as 5.
  q.set_caret(3);
  q.type("l");

  EXPECT_EQ(host.find("#echo").text(), "hello");
  EXPECT_EQ(host.find("#q").id(), q.id());
  EXPECT_EQ(host.focused(), q);
  EXPECT_EQ(q.caret(), 4u);
  EXPECT_EQ(structural_ops(host, mark), 0u);
  EXPECT_EQ(host.count_ops("prop", mark), 0u);  // the page already holds the value
  EXPECT_THAT(host.errors(), IsEmpty());
}

struct ListProps {
  ui::Signal<std::vector<std::string>> items;
  bool operator==(const ListProps&) const = default;
};

struct RowProps {
  std::string name;
  bool operator==(const RowProps&) const = default;
};

// Two DOM nodes per row and its own state, to exercise fragments in lists.
Element Row(const RowProps& p) {
  // The count belongs to this row's instance, so it shows whether the row was kept or made anew: a
  // new row starts at 0.
  auto clicks = ui::use_signal(0);
  return ui::fragment({ui::li().cls("row").on_click([clicks] { clicks.update([](int& n) { ++n; }); })(p.name),
                       ui::li().cls("count")(std::to_string(clicks.get()))});
}

Element KeyedList(const ListProps& p) {
  std::vector<Element> rows;
  // The key ties a row instance to its name and not to its index, so a reorder carries the click
  // count and both nodes along. The cases here keep names unique within a list.
  for (const auto& name : p.items.get()) rows.push_back(ui::component(Row, RowProps{name}).key(name));
  // The fixed head and tail give the rows neighbours on both sides, so a row placed outside its
  // range shows up in the text order.
  return ui::ul().id("list")(ui::li().id("head")("head"), std::move(rows), ui::li().id("tail")("tail"));
}

std::vector<std::string> row_texts(ui::TestHost& host) {
  std::vector<std::string> out;
  // Takes the direct li children in page order: head, then a name and a count per row, then tail.
  for (auto& n : host.find_all("#list > li")) out.push_back(n.text());
  return out;
}

TEST(Render, KeyedReorderMovesNodesAndKeepsTheirState) {
  ui::TestHost host;
  ListProps props{ui::Signal<std::vector<std::string>>(std::vector<std::string>{"a", "b", "c", "d", "e"})};
  host.mount(ui::component(KeyedList, props));
  // Gives row d a count of 1, which would fall back to 0 if the reorder rebuilt the row.
  host.find(".row", "d").click();
  std::map<std::string, uint64_t> ids;
  // Remembers each row's node id by its text, since positions change in the reorder.
  for (auto& n : host.find_all(".row")) ids[n.text()] = n.id();
  size_t mark = host.patches().size();

  props.items.set({"e", "a", "c", "b", "d"});
  host.settle();

  EXPECT_EQ(row_texts(host),
            (std::vector<std::string>{"head", "e", "0", "a", "0", "c", "0", "b", "0", "d", "1", "tail"}));
  for (auto& n : host.find_all(".row")) EXPECT_EQ(n.id(), ids[n.text()]) << n.text();
  EXPECT_EQ(host.count_ops("el", mark) + host.count_ops("tx", mark) + host.count_ops("rm", mark), 0u);
  // [e a c b d] keeps the run a c d in place: e and b move, two nodes each.
  EXPECT_EQ(host.count_ops("ins", mark), 4u);
  EXPECT_THAT(host.errors(), IsEmpty());
}

TEST(Render, RandomEditsOfAKeyedListKeepTheDomInStepWithTheMarkup) {
  ui::TestHost host;
  ListProps props{ui::Signal<std::vector<std::string>>()};
  host.mount(ui::component(KeyedList, props));
  // A fixed seed repeats the same edits in each run of the same build, so a failing round can be
  // reproduced.
  std::mt19937 rng(1234);
  std::map<std::string, uint64_t> ids;
  int next_name = 0;
  for (int round = 0; round < 150; ++round) {
    // The edits work on a copy and reach the cell in one set, so a single update can mix one to
    // four inserts, removals, shuffles and swaps.
    std::vector<std::string> items = props.items.peek();
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
        case 0:
          // The modulus is size + 1 so that the new row can also go at the end. Names come from a
          // counter and are not reused: a name that returned after its removal would get a new
          // node and break the id check below.
          items.insert(items.begin() + static_cast<long>(items.empty() ? 0 : rng() % (items.size() + 1)),
                       "k" + std::to_string(next_name++));
          break;
        case 1:
          if (!items.empty()) items.erase(items.begin() + static_cast<long>(rng() % items.size()));
          break;
        case 2:
          std::shuffle(items.begin(), items.end(), rng);
          break;
        default:
          // The size test keeps the modulus away from zero. Both indexes may be the same, which
          // leaves the list as it was.
          if (items.size() > 1) std::swap(items[rng() % items.size()], items[rng() % items.size()]);
      }
    }
    props.items.set(items);
    host.settle();

    std::vector<std::string> expected{"head"};
    for (const auto& name : items) {
      expected.push_back(name);
      // No row is clicked here, so each count stays 0.
      expected.push_back("0");
    }
    expected.push_back("tail");
    ASSERT_EQ(row_texts(host), expected) << "round " << round;
    for (auto& n : host.find_all(".row")) {
      // emplace keeps the id stored when the name was first seen. A new name compares with itself,
      // and a known one must still have its first id, even many rounds later.
      auto [it, fresh] = ids.emplace(n.text(), n.id());
      ASSERT_EQ(it->second, n.id()) << n.text() << " was recreated in round " << round;
    }
  }
  EXPECT_THAT(host.errors(), IsEmpty());
}

struct GrowProps {
  ui::Signal<int> count;
  bool operator==(const GrowProps&) const = default;
};

Element Items(const GrowProps& p) {
  std::vector<Element> items;
  // The cell is read here and not in Nested or Sandwich, so a change re-renders Items without its
  // parents.
  for (int i = 0; i < p.count.get(); ++i) items.push_back(ui::span().cls("item")(std::to_string(i)));
  // A fragment adds no node around the items, and with a count of 0 there is no node at all to
  // mark where later ones belong.
  return ui::fragment(std::move(items));
}

// Adds a component layer without a node of its own, so the place for the items must be found
// through it.
Element Nested(const GrowProps& p) { return ui::component(Items, p); }

Element Sandwich(const GrowProps& p) {
  // The empty fragment puts a sibling without nodes right after the items; they still have to land
  // before "last".
  return ui::div().id("box")(ui::span()("first"), ui::component(Nested, p), ui::fragment({}), ui::span()("last"));
}

TEST(Render, AComponentRenderingByItselfPlacesItsNodesBetweenItsSiblings) {
  ui::TestHost host;
  GrowProps props{ui::Signal<int>(0)};
  host.mount(ui::component(Sandwich, props));
  // Starting from 0, the list grows from nothing, empties, grows again and then shrinks in part.
  // With 3 the box reads "first012last".
  for (int n : {2, 0, 3, 1}) {
    props.count.set(n);
    host.settle();
    std::string expected = "first";
    for (int i = 0; i < n; ++i) expected += std::to_string(i);
    EXPECT_EQ(host.find("#box").text(), expected + "last");
  }
  EXPECT_THAT(host.errors(), IsEmpty());
}

struct ToggleProps {
  ui::Signal<bool> shown;
  ui::Signal<bool> hidden;
  std::shared_ptr<int> cleanups;
  bool operator==(const ToggleProps&) const = default;
};

struct CounterProps {
  std::string id;
  std::shared_ptr<int> cleanups;
  bool operator==(const CounterProps&) const = default;
};

Element Counter(const CounterProps& p) {
  auto n = ui::use_signal(0);
  // The effect reads no cell and does nothing but return its cleanup, so the counter goes up once
  // per unmounted Counter.
  ui::use_effect([cleanups = p.cleanups] { return [cleanups] { ++*cleanups; }; });
  return ui::button().id(p.id).on_click([n] { n.update([](int& v) { ++v; }); })(std::to_string(n.get()));
}

Element Toggles(const ToggleProps& p) {
  // The first counter leaves the tree when shown is false. The second stays in the tree whatever
  // hidden says, as just the display style of its parent changes.
  return ui::div()(ui::when(p.shown.get(), [&] { return ui::component(Counter, CounterProps{"shown", p.cleanups}); }),
                   ui::div().id("pane").style("display", p.hidden.get() ? "none" : "block")(
                       ui::component(Counter, CounterProps{"kept", p.cleanups})));
}

TEST(Render, ConditionalSubtreesUnmountWhileHiddenOnesKeepTheirState) {
  ui::TestHost host;
  ToggleProps props{ui::Signal<bool>(true), ui::Signal<bool>(false), std::make_shared<int>(0)};
  host.mount(ui::component(Toggles, props));
  // One click here and two on the other counter leave them at 1 and 2, so lost and kept state can
  // be told apart later.
  host.find("#shown").click();
  host.find("#kept").click();
  host.find("#kept").click();

  props.shown.set(false);
  props.hidden.set(true);
  host.settle();
  EXPECT_FALSE(host.find("#shown"));
  // One cleanup, from the counter that was removed; the one under display: none is still mounted.
  EXPECT_EQ(*props.cleanups, 1);
  EXPECT_EQ(host.find("#pane").attr("style"), "display: none;");

  props.shown.set(true);
  props.hidden.set(false);
  host.settle();
  // The returning counter is a new instance and starts at 0, while the hidden one still has its
  // two clicks.
  EXPECT_EQ(host.find("#shown").text(), "0");
  EXPECT_EQ(host.find("#kept").text(), "2");
}

struct ChildProps {
  std::string label;
  ui::Signal<int> cell;
  ui::Callback<std::string> on_pick;
  std::shared_ptr<int> renders;
  // This comparison decides whether a parent's re-render reaches Child: if the new props equal the
  // old ones, Child is skipped.
  bool operator==(const ChildProps&) const = default;
};

Element Child(const ChildProps& p) {
  ++*p.renders;
  return ui::button().id("child").on_click([p] { p.on_pick(p.label); })(p.label);
}

struct ParentProps {
  ui::Signal<int> tick;
  ui::Signal<std::string> label;
  ui::Signal<bool> stable_callback;
  std::shared_ptr<int> child_renders;
  std::shared_ptr<std::string> picked;
  bool operator==(const ParentProps&) const = default;
};

Element Parent(const ParentProps& p) {
  int tick = p.tick.get();
  auto picked = p.picked;
  // The handle compares equal from render to render, yet a call runs the lambda of the latest
  // render. Child can therefore be skipped and still reach the current tick.
  auto stable = ui::use_callback([picked, tick](std::string label) { *picked = label + "@" + std::to_string(tick); });
  // Built anew in each render and unequal to the one before, so passing it defeats the props
  // check.
  ui::Callback<std::string> inline_cb = [](std::string) {};
  // Child gets this cell as part of its props. The handle must compare equal in each render, or
  // Child would re-render on every tick.
  ui::Signal<int> cell = ui::use_signal(0);
  return ui::div()(ui::span().id("tick")(std::to_string(tick)),
                   ui::component(Child, ChildProps{p.label.get(), cell,
                                                   p.stable_callback.get() ? stable : inline_cb, p.child_renders}));
}

TEST(Render, EqualPropsSkipTheChildAndItsCallbackStillCallsTheLatestParent) {
  ui::TestHost host;
  ParentProps props{ui::Signal<int>(0), ui::Signal<std::string>("x"), ui::Signal<bool>(true), std::make_shared<int>(0),
                    std::make_shared<std::string>()};
  host.mount(ui::component(Parent, props));
  for (int t = 1; t <= 3; ++t) {
    props.tick.set(t);
    host.settle();
  }
  EXPECT_EQ(host.find("#tick").text(), "3");
  // Parent rendered again for ticks 1 to 3, but Child still has just its render from the mount.
  EXPECT_EQ(*props.child_renders, 1);
  host.find("#child").click();
  // Child last rendered at tick 0; a callback frozen at that point would give "x@0".
  EXPECT_EQ(*props.picked, "x@3");

  props.label.set("y");
  host.settle();
  EXPECT_EQ(*props.child_renders, 2);
  EXPECT_EQ(host.find("#child").text(), "y");

  // A lambda made afresh on every render is a new callback each time.
  props.stable_callback.set(false);
  host.settle();
  props.tick.set(4);
  host.settle();
  // The label change had brought the count to 2. Switching to the inline callback makes it 3, and
  // the next tick, with another new lambda, makes it 4.
  EXPECT_EQ(*props.child_renders, 4);
}

struct NameProps {
  ui::Signal<std::string> name;
  bool operator==(const NameProps&) const = default;
};

Element WorkflowName(const NameProps& p) {
  // Puts the name in an attribute and in a text node, so both places are checked for escaping.
  return ui::li().cls("workflow-item").title(p.name.get())(ui::span().cls("workflow-name")(p.name.get()));
}

TEST(Render, MarkupInNamesRendersAsText) {
  const std::string evil = "<img src=x onerror=alert(1)>";
  ui::TestHost host;
  NameProps props{ui::Signal<std::string>(evil)};
  host.mount(ui::component(WorkflowName, props));
  // Had the name been parsed as markup, the page would now hold an img element.
  EXPECT_THAT(host.find_all("img"), IsEmpty());
  EXPECT_EQ(host.find(".workflow-name").text(), evil);
  EXPECT_EQ(host.find(".workflow-item").attr("title"), evil);
  EXPECT_EQ(host.html(),
            "<li class=\"workflow-item\" title=\"&lt;img src=x onerror=alert(1)&gt;\">"
            "<span class=\"workflow-name\">&lt;img src=x onerror=alert(1)&gt;</span></li>");

  // Takes the update path, where the name travels in a patch and not in the first markup. It holds
  // quotes, an ampersand and a closing script tag.
  props.name.set("\"quoted\" & </script><b>bold</b>");
  host.settle();
  EXPECT_THAT(host.find_all("b"), IsEmpty());
  EXPECT_EQ(host.find(".workflow-name").text(), "\"quoted\" & </script><b>bold</b>");
  // The patch text itself carries no markup characters a script tag could trip on.
  for (const auto& patch : host.patch_texts()) EXPECT_EQ(patch.find_first_of("<>"), std::string::npos) << patch;
}

struct PaneProps {
  ui::Signal<int> width;
  ui::Signal<int> other;
  bool operator==(const PaneProps&) const = default;
};

Element Pane(const PaneProps& p) {
  // One component reads both cells, so a change of other renders the style again with the same
  // width.
  return ui::div()(ui::div().id("pane").style("width", std::to_string(p.width.get()) + "%")(
                       std::to_string(p.other.get())),
                   ui::select().id("pick").value("b")(ui::option().attr("value", "a")("A"),
                                                      ui::option().attr("value", "b")("B")));
}

TEST(Render, AttributesAScriptChangedStayUntilTheMarkupChangesThem) {
  ui::TestHost host;
  PaneProps props{ui::Signal<int>(30), ui::Signal<int>(0)};
  host.mount(ui::component(Pane, props));
  EXPECT_EQ(host.find("#pick").value(), "b");  // value set after the options

  // The page now says 45% while the last render said 30%. Changing other renders 30% again, which
  // equals the previous markup, so no patch is sent and the script's value stays.
  host.find("#pane").set_attr_by_script("style", "width: 45%;");
  props.other.set(1);
  host.settle();
  EXPECT_EQ(host.find("#pane").text(), "1");
  EXPECT_EQ(host.find("#pane").attr("style"), "width: 45%;");

  // 50% differs from the last rendered 30%, so the attribute is written over the script's 45%.
  props.width.set(50);
  host.settle();
  EXPECT_EQ(host.find("#pane").attr("style"), "width: 50%;");
}

Element Rows() {
  auto clicked = ui::use_signal("");
  auto key = ui::use_signal("");
  // The button sits inside the row and both handle clicks. Without the stop, the click would go on
  // to the row's handler, which would replace "button" with "row".
  return ui::div()(
      ui::div().cls("workflow-item").on_click([clicked] { clicked.set("row"); })(
          ui::button().id("run").stop("click").on_click([clicked] { clicked.set("button"); })("▶")),
      ui::div().id("keys").prevent("keydown").on_keydown([key](const ui::Event& e) {
        key.set(e.key + (e.ctrl_key ? "+ctrl" : ""));
      })(ui::input().id("inner")),
      ui::span().id("clicked")(clicked.get()), ui::span().id("key")(key.get()));
}

TEST(Render, EventsBubbleToHandlersUntilAStopDeclaredInTheMarkup) {
  ui::TestHost host;
  host.mount(ui::component(Rows));
  host.find("#run").click();
  EXPECT_EQ(host.find("#clicked").text(), "button");
  host.find(".workflow-item").click();
  EXPECT_EQ(host.find("#clicked").text(), "row");

  // The key is pressed in the inner input, but the handler is on the element around it, so the
  // event has to bubble to be recorded.
  EXPECT_TRUE(host.find("#inner").keydown("s", {.ctrl = true}));
  EXPECT_EQ(host.find("#key").text(), "s+ctrl");
}

TEST(Render, AReloadedPageGetsTheWholeTreeWithTheSameIds) {
  ui::TestHost host;
  host.mount(ui::component(SearchBox));
  host.find("#q").type("ab");
  uint64_t id = host.find("#q").id();
  std::string before = host.html();
  // The typed text survives because it lives in the component's signal, which supplies the input's
  // value, and not just in the page.
  host.reload();
  EXPECT_EQ(host.find("#q").id(), id);
  EXPECT_EQ(host.html(), before);
  EXPECT_EQ(host.find("#q").value(), "ab");
  EXPECT_THAT(host.errors(), IsEmpty());
}

}  // namespace
