// How the screens follow the household store's saves: every save, or one context's alone, and
// nothing once the view model that owns the follower is gone.
#include <gtest/gtest.h>

#include <memory>

#include <QObject>

#include "Hearthwall/viewmodels/kit/StoreChanges.h"
#include "HearthwallData/ModelContainer.h"
#include "HearthwallData/ModelContext.h"

namespace hearthwall {
namespace {

TEST(StoreChanges, FollowsEverySaveOrOneContextsAndEndsWithItsOwner) {
  const auto store = ModelContainer::openInMemory();
  const auto other = ModelContainer::openInMemory();
  auto owner = std::make_unique<QObject>();
  int every = 0;
  int mine = 0;
  QObject::connect(new StoreChanges(owner.get()), &StoreChanges::saved, [&] { ++every; });
  QObject::connect(new StoreChanges(owner.get(), &store->mainContext()), &StoreChanges::saved, [&] { ++mine; });

  store->mainContext().save();
  other->mainContext().save();
  EXPECT_EQ(every, 2);
  EXPECT_EQ(mine, 1) << "another context's save is not this context's";

  owner.reset();
  store->mainContext().save();
  EXPECT_EQ(every, 2) << "the subscription ends with its owner";
}

}  // namespace
}  // namespace hearthwall
