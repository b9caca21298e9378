// Lists of owned object pointers.
//
// CnxList<T> keeps pointers to heap objects (new T, T with a virtual
// destructor) and deletes them when it is emptied or destroyed. Its array
// grows by a step that itself grows with the count: from empty, growth
// happens at the 1st, 6th, 11th, 16th, 22nd, 28th, 35th ... item, and the
// capacity runs 5, 10, 15, 21, 27, 34, 41 ...
//
// CnxSyncList<T> is the same list with a critical section beside it, which
// its users lock around their list operations; the list takes no lock itself.
#ifndef DUPSUM_FOUNDATION_LIST_H
#define DUPSUM_FOUNDATION_LIST_H

#include "foundation/sync.h"

template <class T>
class CnxList {
 public:
  CnxList() : growStep(5), capacity(0), count(0), items(nullptr) {}
  ~CnxList() { RemoveAll(); }
  CnxList(const CnxList&) = delete;
  CnxList& operator=(const CnxList&) = delete;

  // Takes ownership of item (which may be null) and stores it last.
  void Add(T* item) {
    ++count;
    if (count > capacity) Grow();
    items[count - 1] = item;
  }

  // Adds the current step to the capacity and computes the next step from
  // the count (count / 10 + 5). The stored pointers move to the new array;
  // slots beyond them are null.
  void Grow() {
    const int oldCapacity = capacity;
    capacity += growStep;
    growStep = count / 10 + 5;
    T** grown = new T*[capacity];
    // Inside Add the count already includes the item not yet stored, so
    // only the old array's slots hold pointers to keep.
    const int kept = count < oldCapacity ? count : oldCapacity;
    for (int i = 0; i < kept; ++i) grown[i] = items[i];
    for (int i = kept; i < capacity; ++i) grown[i] = nullptr;
    delete[] items;
    items = grown;
  }

  int GetCount() const { return count; }
  int GetCapacity() const { return capacity; }
  int GetGrowStep() const { return growStep; }

  // The pointer in slot i, still owned by the list; null outside 0..count-1.
  T* GetAt(int i) const { return i >= 0 && i < count ? items[i] : nullptr; }

  // Deletes every item, from the last to the first (null slots are skipped),
  // and releases the array. The growth step keeps its value. Each item leaves
  // the list before it is deleted, so that its destructor finds the list
  // holding just the items not yet deleted: it may read the list, add to it
  // (what it adds is deleted as well) or call RemoveAll itself.
  void RemoveAll() {
    while (count > 0) {
      T* item = items[count - 1];
      items[count - 1] = nullptr;
      --count;
      delete item;
    }
    delete[] items;
    items = nullptr;
    count = 0;
    capacity = 0;
  }

 private:
  int growStep;
  int capacity;
  int count;
  T** items;
};

// A list and its lock. On destruction the lock goes first, then the items.
template <class T>
class CnxSyncList : public CnxList<T>, public CnxWinCriticalSection {};

#endif  // DUPSUM_FOUNDATION_LIST_H
