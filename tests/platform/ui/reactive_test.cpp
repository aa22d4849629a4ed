// Cells, memos and effects, observed through small components in the test host.
#include "platform/ui/reactive.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/rt/loop.h"

#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/test_host.h"

namespace {

using ui::Element;
using Log = std::shared_ptr<std::vector<std::string>>;

// Each case builds a props struct of cells and shared pointers, then writes the cells or uses them
// directly and checks what ran as a result. Cases with a component mount it in a TestHost and call
// host.settle() between a write and its checks, since renders and effects follow a write later and
// not inside it. Copying props copies handles, so the test and the component's closures work on
// the same cells, logs and counters. Other cases use cells without a host, and one expects the
// process to abort when a second thread touches a cell.
struct EffectProps {
  ui::Signal<std::string> watched;
  ui::Signal<std::string> shown;
  Log log;
  ui::TestHost* host;
  // Signals compare by identity and the log by pointer, so equal props mean the same cells,
  // whatever values they hold.
  bool operator==(const EffectProps&) const = default;
};

Element EffectProbe(const EffectProps& p) {
  // Captures the props by value because the effect runs after EffectProbe has returned. It reads
  // watched but not shown, so a write to shown re-renders the component without re-running this
  // effect.
  ui::use_effect([p] {
    // Runs after the render that created it: the node is already on the page.
    p.log->push_back("run " + p.watched.get() + (p.host->find("#probe") ? " mounted" : " unmounted"));
    // The returned function runs before the effect's next run and again at unmount. It captures
    // just the log, which is all it needs.
    return [log = p.log] { log->push_back("cleanup"); };
  });
  // Reads no cell, so nothing can make it run again after the mount.
  ui::use_effect([log = p.log] { log->push_back("once"); });
  return ui::div().id("probe")(p.shown.get());
}

TEST(Effects, RunAfterRenderAndReRunOnlyWhenACellTheyReadChanges) {
  ui::TestHost host;
  EffectProps props{ui::Signal<std::string>("a"), ui::Signal<std::string>("x"),
                    std::make_shared<std::vector<std::string>>(), &host};
  host.mount(ui::component(EffectProbe, props));
  EXPECT_EQ(*props.log, (std::vector<std::string>{"run a mounted", "once"}));

  props.shown.set("y");  // read by the render only
  host.settle();
  EXPECT_EQ(host.find("#probe").text(), "y");
  // Still the two entries from the mount: the re-render for "y" ran neither effect.
  EXPECT_EQ(props.log->size(), 2u);

  props.watched.set("b");
  props.watched.set("c");  // two writes in one turn: one re-run
  host.settle();
  // The old run is cleaned up before the new one starts, and the value "b" is not logged because
  // the effect first looks after both writes.
  EXPECT_EQ(*props.log, (std::vector<std::string>{"run a mounted", "once", "cleanup", "run c mounted"}));

  host.unmount();
  EXPECT_EQ(props.log->back(), "cleanup");
  props.watched.set("d");  // the owner is gone: harmless, nothing runs
  host.settle();
  // Four entries before the unmount plus its one cleanup make five; a run for "d" would have made
  // six.
  EXPECT_EQ(props.log->size(), 5u);
}

struct OrderProps {
  ui::Signal<int> n;
  Log log;
  bool operator==(const OrderProps&) const = default;
};

Element OrderProbe(const OrderProps& p) {
  ui::use_effect([p] { p.log->push_back("first " + std::to_string(p.n.get())); });
  ui::use_effect([p] { p.log->push_back("second " + std::to_string(p.n.get())); });
  return ui::div();
}

TEST(Effects, PendingEffectsRunInRegistrationOrder) {
  ui::TestHost host;
  OrderProps props{ui::Signal<int>(0), std::make_shared<std::vector<std::string>>()};
  host.mount(ui::component(OrderProbe, props));
  // Drops "first 0" and "second 0" from the mount, so the check below sees the re-run alone.
  props.log->clear();
  props.n.update([](int& v) { v = 7; });
  host.settle();
  EXPECT_EQ(*props.log, (std::vector<std::string>{"first 7", "second 7"}));
}

struct MemoProps {
  ui::Signal<int> n;
  std::shared_ptr<int> computed;
  std::shared_ptr<int> renders;
  std::shared_ptr<int> effect_runs;
  bool operator==(const MemoProps&) const = default;
};

Element MemoProbe(const MemoProps& p) {
  ++*p.renders;
  // The memo stands between n and its readers. The render and the effect read parity and not n, so
  // they depend on the text "odd" or "even" and not on the number behind it.
  auto parity = ui::use_memo([p] {
    ++*p.computed;
    return p.n.get() % 2 == 0 ? std::string("even") : std::string("odd");
  });
  ui::use_effect([p, parity] {
    // The result is discarded: the read is there to subscribe the effect to the memo.
    parity.get();
    ++*p.effect_runs;
  });
  return ui::span().id("parity")(parity.get());
}

TEST(Memos, AnEqualRecomputedValueNotifiesNoOne) {
  ui::TestHost host;
  MemoProps props{ui::Signal<int>(1), std::make_shared<int>(0), std::make_shared<int>(0), std::make_shared<int>(0)};
  host.mount(ui::component(MemoProbe, props));
  ASSERT_EQ(host.find("#parity").text(), "odd");
  EXPECT_EQ(*props.computed, 1);
  size_t patches = host.patches().size();

  // Going from 1 to 3 makes the memo compute a second time, but "odd" equals "odd", so the render,
  // the effect and the page's patches stay as they were.
  props.n.set(3);  // still odd
  host.settle();
  EXPECT_EQ(*props.computed, 2);
  EXPECT_EQ(*props.renders, 1);
  EXPECT_EQ(*props.effect_runs, 1);
  EXPECT_EQ(host.patches().size(), patches);

  // Going from 3 to 4 turns "odd" into "even", so this time both readers run once more.
  props.n.set(4);
  host.settle();
  EXPECT_EQ(host.find("#parity").text(), "even");
  EXPECT_EQ(*props.renders, 2);
  EXPECT_EQ(*props.effect_runs, 2);
}

TEST(Signals, HandlesShareOneCellAndCompareByIdentity) {
  ui::Signal<std::vector<int>> a(std::vector<int>{1});
  ui::Signal<std::vector<int>> copy = a;
  ui::Signal<std::vector<int>> other(std::vector<int>{1});
  // Writes through one handle and reads through the other: the push_back on copy turns the vector
  // seen through a into {1, 2}.
  copy.update([](std::vector<int>& v) { v.push_back(2); });
  EXPECT_EQ(a.peek(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(a == copy);
  EXPECT_FALSE(a == other);
}

TEST(Signals, MemoOutsideComponentsTracksLazilyAndUntrackSubscribesNothing) {
  ui::Signal<int> a(1);
  ui::Signal<int> b(10);
  int computed = 0;
  ui::Memo<int> sum([&] {
    ++computed;
    // Subscribes to a alone. The first get gives 1 + 10 = 11 and stays cached when b becomes 20;
    // setting a to 2 forces a recompute, which then picks up the current b: 2 + 20 = 22.
    return a.get() + ui::untrack([&] { return b.get(); });
  });
  // Creating the memo does not run its function; the first get does.
  EXPECT_EQ(computed, 0);
  EXPECT_EQ(sum.get(), 11);
  b.set(20);  // untracked: no recompute
  EXPECT_EQ(sum.get(), 11);
  a.set(2);
  EXPECT_EQ(sum.get(), 22);
  EXPECT_EQ(computed, 2);
}

struct BatchProps {
  ui::Signal<int> a;
  ui::Signal<int> b;
  std::shared_ptr<std::vector<std::string>> seen;
  bool operator==(const BatchProps&) const = default;
};

Element BatchProbe(const BatchProps& p) {
  ui::use_effect([p] { p.seen->push_back(std::to_string(p.a.get()) + "/" + std::to_string(p.b.get())); });
  return ui::div();
}

TEST(Signals, BatchedWritesAreSeenTogether) {
  ui::TestHost host;
  BatchProps props{ui::Signal<int>(0), ui::Signal<int>(0), std::make_shared<std::vector<std::string>>()};
  host.mount(ui::component(BatchProbe, props));
  ui::batch([&] {
    props.a.set(1);
    // Without the batch, this settle would let the effect record "1/0", a state between the two
    // writes.
    host.settle();  // nothing may run inside the batch
    props.b.set(2);
  });
  host.settle();
  EXPECT_EQ(*props.seen, (std::vector<std::string>{"0/0", "1/2"}));
}

}  // namespace

// Cells belong to the UI thread: a pool thread that reads or writes one is
// stopped at the spot by the assertions the tests run with.
TEST(CellThreadCheckDeathTest, TouchingACellOffTheUiThreadAborts) {
  // This style runs the death test in a freshly started process instead of a bare fork, which
  // matters because the statement under test starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto off_thread = [](auto touch) {
    // The loop and the cell are created on the calling thread; the touch alone happens on the
    // worker.
    rt::TestLoop loop;
    ui::Signal<int> cell(1);
    std::thread worker([&] { touch(cell); });
    worker.join();
  };
  // The text is matched against what the dying process prints, so a crash for another reason does
  // not pass. The const reference still allows set, because it protects the handle and not the
  // cell.
  EXPECT_DEATH(off_thread([](const ui::Signal<int>& c) { c.set(2); }), "written off the UI thread");
  EXPECT_DEATH(off_thread([](const ui::Signal<int>& c) { (void)c.get(); }), "read off the UI thread");
}
