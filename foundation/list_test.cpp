/*
 * Checks how CnxList grows, owns and deletes its items, and that CnxSyncList can be locked as well
 * as filled. The items count their own destruction in ints that belong to the test, so a deletion
 * can still be seen once the item is gone. Those ints are declared before the list, because a list
 * that ends with its scope still runs destructors that write to them. Where the list's own
 * destructor is under test, an inner block ends the list and the count is read after it.
 */
#include "foundation/list.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

class Counted {
 public:
  explicit Counted(int* deletions) : deletions(deletions) {}
  // Virtual because the list deletes through a Counted pointer, and derived items must run their
  // own destructors too.
  virtual ~Counted() { ++*deletions; }

 private:
  int* deletions;
};

// Deleting one raises both counters, first its own and then Counted's, so deletions includes the
// children.
class CountedChild : public Counted {
 public:
  CountedChild(int* deletions, int* childDeletions) : Counted(deletions), childDeletions(childDeletions) {}
  ~CountedChild() override { ++*childDeletions; }

 private:
  int* childDeletions;
};

// The step added at one growth was computed at the growth before: item 11 sets it to 11 / 10 + 5 =
// 6, so item 16 takes 15 + 6 = 21 slots.
TEST(CnxList, GrowsAtTheDocumentedCounts) {
  // Adding the item numbered `count` takes a new array of `capacity` slots.
  struct Growth {
    int count;
    int capacity;
  } const growths[] = {{1, 5},   {6, 10},  {11, 15}, {16, 21}, {22, 27},
                       {28, 34}, {35, 41}, {42, 49}, {50, 58}};
  int deletions = 0;
  CnxList<Counted> list;
  EXPECT_EQ(0, list.GetCount());
  EXPECT_EQ(0, list.GetCapacity());
  EXPECT_EQ(5, list.GetGrowStep());

  std::vector<Counted*> added;
  size_t next = 0;
  int capacity = 0;
  for (int n = 1; n <= 58; ++n) {
    added.push_back(new Counted(&deletions));
    list.Add(added.back());
    // Between two rows the expected capacity stays as it was, so a growth that comes too early
    // fails just as a missed one does.
    if (next < sizeof growths / sizeof growths[0] && growths[next].count == n) {
      capacity = growths[next].capacity;
      ++next;
    }
    ASSERT_EQ(capacity, list.GetCapacity()) << "after item " << n;
    ASSERT_EQ(n, list.GetCount());
  }
  // The loop ends at 58 items, which fill the last array exactly, so the whole table must have
  // been used by now.
  EXPECT_EQ(sizeof growths / sizeof growths[0], next);
  // Every pointer survived the moves, in order.
  for (int i = 0; i < list.GetCount(); ++i) EXPECT_EQ(added[i], list.GetAt(i)) << i;
  EXPECT_EQ(nullptr, list.GetAt(-1));
  EXPECT_EQ(nullptr, list.GetAt(list.GetCount()));
  EXPECT_EQ(0, deletions);
}

TEST(CnxList, RemoveAllDeletesThroughTheVirtualDestructorAndSkipsNulls) {
  int deletions = 0, childDeletions = 0;
  CnxList<Counted> list;
  list.RemoveAll();  // empty: nothing to release
  EXPECT_EQ(0, list.GetCount());
  EXPECT_EQ(0, list.GetCapacity());

  list.Add(new Counted(&deletions));
  list.Add(nullptr);
  list.Add(new CountedChild(&deletions, &childDeletions));
  // The list holds three items here, so the third of these nulls is item 6 and makes the array
  // grow.
  for (int i = 0; i < 5; ++i) list.Add(nullptr);  // grows past the nulls
  ASSERT_EQ(8, list.GetCount());
  const int step = list.GetGrowStep();

  list.RemoveAll();
  EXPECT_EQ(2, deletions);
  EXPECT_EQ(1, childDeletions);
  EXPECT_EQ(0, list.GetCount());
  EXPECT_EQ(0, list.GetCapacity());
  EXPECT_EQ(step, list.GetGrowStep());
  EXPECT_EQ(nullptr, list.GetAt(0));

  // Usable again; the kept step decides the next growth.
  list.Add(new Counted(&deletions));
  // RemoveAll left a capacity of 0, so this is the kept step alone: 6 / 10 + 5 = 5.
  EXPECT_EQ(step, list.GetCapacity());
  EXPECT_EQ(1, list.GetCount());
}

TEST(CnxList, DestructorDeletesTheItems) {
  int deletions = 0;
  {
    CnxList<Counted> list;
    for (int i = 0; i < 7; ++i) list.Add(new Counted(&deletions));
  }
  EXPECT_EQ(7, deletions);
}

TEST(CnxList, GrowCalledDirectlyKeepsEveryItem) {
  int deletions = 0;
  {
    CnxList<Counted> list;
    Counted* first = new Counted(&deletions);
    Counted* second = new Counted(&deletions);
    list.Add(first);
    list.Add(second);
    // Outside Add the count can be below the old capacity: here 2 of 5 slots are used, so the two
    // pointers move and the capacity becomes 5 + 5 = 10.
    list.Grow();
    EXPECT_EQ(10, list.GetCapacity());
    EXPECT_EQ(first, list.GetAt(0));
    EXPECT_EQ(second, list.GetAt(1));
  }
  EXPECT_EQ(2, deletions);
}

// An item whose destructor does something to the list that owns it.
class Meddler : public Counted {
 public:
  Meddler(int* deletions, std::function<void(const Meddler*)> onDelete)
      : Counted(deletions), onDelete(std::move(onDelete)) {}
  // Runs before Counted's destructor, so the item is not yet in the deletions count when onDelete
  // is called.
  ~Meddler() override { onDelete(this); }

 private:
  std::function<void(const Meddler*)> onDelete;
};

// Compares addresses without touching the item, so it can be asked about one that is being
// destroyed.
bool Holds(const CnxList<Counted>& list, const Counted* item) {
  for (int i = 0; i < list.GetCount(); ++i) {
    if (list.GetAt(i) == item) return true;
  }
  return false;
}

TEST(CnxList, AnItemLeavesTheListBeforeItIsDeleted) {
  int deletions = 0;
  CnxList<Counted> list;
  std::vector<int> countsSeen;
  bool sawItself = false;
  for (int i = 0; i < 4; ++i) {
    // The lambda refers to locals declared after the list, which end before it does; the RemoveAll
    // below deletes the items while those locals still exist.
    list.Add(new Meddler(&deletions, [&](const Meddler* self) {
      countsSeen.push_back(list.GetCount());
      sawItself = sawItself || Holds(list, self);
      // The items not yet deleted are still there, in their slots.
      for (int j = 0; j < list.GetCount(); ++j) EXPECT_NE(nullptr, list.GetAt(j)) << j;
    }));
  }
  list.RemoveAll();
  // The count drops before the delete, so the first destructor to run, that of the last of 4
  // items, sees 3.
  EXPECT_EQ((std::vector<int>{3, 2, 1, 0}), countsSeen);
  EXPECT_FALSE(sawItself);
  EXPECT_EQ(4, deletions);
  EXPECT_EQ(0, list.GetCount());
  EXPECT_EQ(0, list.GetCapacity());
}

// A destructor that empties the list again, or adds to it, while the list is
// being emptied, by RemoveAll or by the list's own destructor: every item is
// deleted once, the list ends empty.
TEST(CnxList, DestructorsThatUseTheListWhileItIsEmptied) {
  enum Meddling { kRemoveAll, kAddTwo };
  enum Emptying { kByRemoveAll, kByDestructor };
  struct Case {
    const char* name;
    Meddling meddling;
    Emptying emptying;
    int expectedDeletions;  // the 6 items, and what the destructor added
  } const cases[] = {
      {"RemoveAll inside RemoveAll", kRemoveAll, kByRemoveAll, 6},
      {"RemoveAll inside the list's destructor", kRemoveAll, kByDestructor, 6},
      {"Add inside RemoveAll", kAddTwo, kByRemoveAll, 8},
      {"Add inside the list's destructor", kAddTwo, kByDestructor, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int deletions = 0;
    {
      CnxList<Counted> list;
      for (int i = 0; i < 6; ++i) {
        // The Meddler is the fifth of six items: one item is deleted before it, and four are still
        // in the list when its destructor runs. An inner RemoveAll deletes those four and leaves
        // the outer loop nothing to do; added items go on top of the four and are deleted before
        // them.
        if (i != 4) {
          list.Add(new Counted(&deletions));
          continue;
        }
        list.Add(new Meddler(&deletions, [&](const Meddler*) {
          if (c.meddling == kRemoveAll) {
            list.RemoveAll();
            EXPECT_EQ(0, list.GetCount());
          } else {
            list.Add(new Counted(&deletions));
            list.Add(nullptr);
            list.Add(new Counted(&deletions));
          }
        }));
      }
      if (c.emptying == kByRemoveAll) {
        list.RemoveAll();
        EXPECT_EQ(c.expectedDeletions, deletions);
        EXPECT_EQ(0, list.GetCount());
        EXPECT_EQ(0, list.GetCapacity());
        EXPECT_EQ(nullptr, list.GetAt(0));
      }
    }
    // Read after the block, when the list's destructor has run in both ways of emptying; after
    // RemoveAll it must delete nothing more.
    EXPECT_EQ(c.expectedDeletions, deletions);
  }
}

TEST(CnxSyncList, IsAListWithALock) {
  int deletions = 0;
  {
    CnxSyncList<Counted> list;
    EXPECT_EQ(1, list.Lock(0));
    EXPECT_EQ(1, list.Lock(0));
    list.Add(new Counted(&deletions));
    list.Add(new Counted(&deletions));
    EXPECT_EQ(1, list.Unlock());
    EXPECT_EQ(1, list.Unlock());
    EXPECT_EQ(2, list.GetCount());
    CnxWinSyncObject* lock = &list;  // usable through the lock interface
    EXPECT_EQ(1, lock->Lock(0));
    EXPECT_EQ(1, lock->Unlock());
  }
  EXPECT_EQ(2, deletions);
}

}  // namespace
