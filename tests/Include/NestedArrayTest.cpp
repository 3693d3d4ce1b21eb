/*
 * Exercises the value semantics of a heap-backed array nested to a fixed depth: deep copy, storage
 * reuse on assignment, move, release, and cleanup after a failed allocation. Element addresses
 * show whether storage was copied, kept or handed over, and a counting element type shows that
 * constructions and destructions balance. The counters are static, so they have to be reset before
 * each measured part.
 */
#include "Include/NestedArray.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <utility>

using Orvel::NestedArray;
using Orvel::NestedArrayOf;
using Orvel::NestedElement;

namespace {

using Table = NestedArrayOf<double, 3, 3>;

// Gives each of the 27 elements its own value, the base 3 number of its indices plus base, so a
// mixed-up index shows: with base 0, t[1][2][0] is 15.
void FillTable(Table& t, double base) {
  for (unsigned int i = 0; i < 3; i++)
    for (unsigned int j = 0; j < 3; j++)
      for (unsigned int k = 0; k < 3; k++) t[i][j][k] = base + 9 * i + 3 * j + k;
}

/// Counts live objects; the construction numbered `throwAt` throws (to fail an allocation half-way).
struct Counted {
  static int live;
  static int constructed;
  static int throwAt;
  Counted() {
    // The throw comes before the increment of live because an object whose constructor throws
    // never has its destructor run; counting it would leave live one too high.
    if (++constructed == throwAt) throw std::bad_alloc();
    live++;
  }
  // Copies raise live but not constructed, so throwAt counts default constructions alone.
  Counted(const Counted&) { live++; }
  Counted& operator=(const Counted&) = default;
  ~Counted() { live--; }
};
int Counted::live = 0;
int Counted::constructed = 0;
// The counter only grows from 0, so -1 never matches and disables the failure.
int Counted::throwAt = -1;

} // namespace

TEST(NestedArrayTest, CopiesAreDeepAndAssignmentReusesStorage) {
  Table a;
  FillTable(a, 0.0);
  Table copy(a);
  EXPECT_NE(&copy[1][2][0], &a[1][2][0]);
  // Writing to the source after the copy must not show through in the copy, which still holds 15.
  a[1][2][0] = -1.0;
  EXPECT_EQ(copy[1][2][0], 9.0 + 6.0);

  Table b;
  FillTable(b, 100.0);
  const double* inner = &b[2][1][0];
  b = copy;
  EXPECT_EQ(&b[2][1][0], inner); // copied into the storage b already owned
  for (unsigned int i = 0; i < 3; i++)
    for (unsigned int j = 0; j < 3; j++)
      for (unsigned int k = 0; k < 3; k++) EXPECT_EQ(b[i][j][k], copy[i][j][k]);
}

TEST(NestedArrayTest, MovingTransfersTheStorage) {
  Table a;
  FillTable(a, 0.0);
  const double* inner = &a[2][2][2];
  Table moved(std::move(a));
  EXPECT_FALSE(a.allocated());
  EXPECT_EQ(&moved[2][2][2], inner);

  Table target;
  target = std::move(moved);
  EXPECT_EQ(&target[2][2][2], inner);
  EXPECT_EQ(target[2][2][2], 26.0);

  // A released table can be copied from and assigned to again.
  Table empty(a);
  EXPECT_FALSE(empty.allocated());
  // The moved-from table has no storage, so this assignment has to allocate before it copies.
  a = target;
  ASSERT_TRUE(a.allocated());
  EXPECT_EQ(a[1][0][2], 11.0);
  // Assigning an unallocated table releases the storage of the target instead of leaving old
  // values in it.
  target = empty;
  EXPECT_FALSE(target.allocated());
}

TEST(NestedArrayTest, IndexListAddressesTheChainedElement) {
  Table t;
  FillTable(t, 0.0);
  const unsigned int index[3] = {2, 0, 1};
  EXPECT_EQ(&NestedElement(t, index), &t[2][0][1]);
  const Table& constant = t;
  EXPECT_EQ(NestedElement(constant, index), 19.0);
}

TEST(NestedArrayTest, EveryLevelIsReleasedEvenWhenAnAllocationFails) {
  using CountedTable = NestedArrayOf<Counted, 4, 3>;
  Counted::live = Counted::constructed = 0;
  Counted::throwAt = -1;
  {
    CountedTable table;
    // Size 4 at three levels gives 4^3 = 64 elements.
    EXPECT_EQ(Counted::live, 64);
    CountedTable copy(table);
    EXPECT_EQ(Counted::live, 128);
  }
  EXPECT_EQ(Counted::live, 0);

  // Fail half-way through the second outer element: everything built so far is destroyed again.
  Counted::constructed = 0;
  // This is 16 + 8 + 3 = 27: the first outer element is complete, two inner arrays of the second
  // are complete, and the third fails on its third object. The 26 objects already alive must all
  // be destroyed while the exception unwinds.
  Counted::throwAt = 4 * 4 + 4 * 2 + 3;
  EXPECT_THROW(CountedTable(), std::bad_alloc);
  EXPECT_EQ(Counted::live, 0);
  Counted::throwAt = -1;
}
