// The QObject adapters of observable values: a signal per real change, and ends that are safe in
// either order.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Hearthwall/services/Observable.h"
#include "Hearthwall/viewmodels/kit/ObservedValue.h"

namespace hearthwall {
namespace {

TEST(ObservedValue, SignalsOnlyRealChangesAndReadsTheCurrentValue) {
  Observable<std::string> state("idle");
  ObservedValue<std::string> adapter(state);
  std::vector<std::string> seen;
  QObject::connect(&adapter, &ValueSignal::changed, [&] { seen.push_back(adapter.value()); });

  EXPECT_EQ(adapter.value(), "idle");
  state.set("idle");
  EXPECT_TRUE(seen.empty()) << "an unchanged value is no change";
  state.set("syncing");
  state.set("synced");
  EXPECT_EQ(seen, (std::vector<std::string>{"syncing", "synced"}));
}

TEST(ObservedValue, FollowEndsWithItsContextAndSkipsTheInitialValue) {
  Observable<int> count(1);
  std::vector<int> seen;
  auto context = std::make_unique<QObject>();
  follow(count, context.get(), [&](int value) { seen.push_back(value); });
  EXPECT_TRUE(seen.empty());
  count.set(2);
  context.reset();
  count.set(3);
  EXPECT_EQ(seen, (std::vector<int>{2}));
}

TEST(ObservedValue, AnAdapterMayOutliveTheSubscriptionOfAGoneValue) {
  auto value = std::make_unique<Observable<std::optional<int>>>();
  auto adapter = std::make_unique<ObservedValue<std::optional<int>>>(*value);
  int notified = 0;
  QObject::connect(adapter.get(), &ValueSignal::changed, [&] { ++notified; });
  value->set(4);
  EXPECT_EQ(notified, 1);
  value.reset();
  adapter.reset();  // ends a subscription whose value is gone: nothing to touch, no crash
  SUCCEED();
}

}  // namespace
}  // namespace hearthwall
