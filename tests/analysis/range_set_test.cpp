// The covered-range set the analysers use to read every piece of a device once: claims
// against a plain model of covered numbers.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/range_set.h"

namespace delver {
namespace {

TEST(RangeSet, ClaimsAgreeWithAModelOfCoveredNumbers) {
  std::mt19937 rnd(3);
  RangeSet set;
  std::vector<bool> covered(600, false);
  for (int i = 0; i < 3000; ++i) {
    uint64_t start = rnd() % 560, length = 1 + rnd() % 40;
    bool free = true;
    for (uint64_t k = start; k < start + length; ++k) free = free && !covered[k];
    if (i % 2 == 0) {
      // ClaimIfFree: all or nothing.
      EXPECT_EQ(set.ClaimIfFree(start, length), free) << start << "+" << length;
      if (free)
        for (uint64_t k = start; k < start + length; ++k) covered[k] = true;
    } else {
      // Claim: hands back exactly the numbers not covered before, in order.
      std::vector<uint64_t> want, got;
      for (uint64_t k = start; k < start + length; ++k)
        if (!covered[k]) want.push_back(k), covered[k] = true;
      for (const RangeSet::Range& r : set.Claim(start, length))
        for (uint64_t k = r.start; k < r.start + r.length; ++k) got.push_back(k);
      EXPECT_EQ(got, want);
    }
    for (uint64_t k = 0; k < covered.size(); k += 7) ASSERT_EQ(set.Contains(k), covered[k]) << k;
    if (i % 500 == 499) {  // start over now and then, so that free room stays
      set.Clear();
      covered.assign(covered.size(), false);
    }
  }
  EXPECT_FALSE(set.ClaimIfFree(5, 0));
  EXPECT_TRUE(set.ClaimIfFree(UINT64_MAX - 2, 10));  // cut at the top
}

}  // namespace
}  // namespace delver
