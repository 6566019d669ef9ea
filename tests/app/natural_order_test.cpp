// natural_less: the order kelvo-cli takes a folder's images in.
#include "app/natural_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelvo {
namespace {

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return natural_less(a, b); });
  return names;
}

TEST(NaturalOrder, DigitRunsCompareAsNumbersAndTiesFallBackToBytes) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"walk_10.png", "walk_2.png", "walk_12.png", "walk_1.png"},
       {"walk_1.png", "walk_2.png", "walk_10.png", "walk_12.png"}},
      // Several runs, each on its own; runs longer than any integer type.
      {{"a10b2", "a9b10", "a9b9", "a10b1"}, {"a9b9", "a9b10", "a10b1", "a10b2"}},
      {{"x100000000000000000000000", "x99999999999999999999999"},
       {"x99999999999999999999999", "x100000000000000000000000"}},
      // Paths: the folder's runs too.
      {{"/art/run10/a.png", "/art/run2/b.png", "/art/run2/a.png"},
       {"/art/run2/a.png", "/art/run2/b.png", "/art/run10/a.png"}},
      // Letters keep byte order: capitals first, a prefix before what extends it.
      {{"b", "B", "a", "ab", "a1"}, {"B", "a", "a1", "ab", "b"}},
      // Equal as numbers: byte order decides, whatever order they came in.
      {{"f1", "f001", "f01"}, {"f001", "f01", "f1"}},
      {{"f01", "f1", "f001"}, {"f001", "f01", "f1"}},
      {{"f0", "f", "f00"}, {"f", "f0", "f00"}},
  };
  for (const auto& [given, expected] : cases) {
    SCOPED_TRACE(given.front());
    EXPECT_EQ(sorted(given), expected);
  }
}

// A strict weak order (std::sort needs one): irreflexive, and for each pair
// exactly one of a < b, b < a unless the names are the same.
TEST(NaturalOrder, IsATotalOrder) {
  const std::vector<std::string> names = {"",    "0",   "00",   "1",   "01",  "10", "a", "a0", "a00", "a1",
                                          "a01", "a1b", "a01b", "a1c", "a10", "b",  "B", "9",  "09z", "9z"};
  for (const std::string& a : names) {
    EXPECT_FALSE(natural_less(a, a)) << a;
    for (const std::string& b : names) {
      if (a != b) {
        EXPECT_NE(natural_less(a, b), natural_less(b, a)) << a << " / " << b;
      }
      for (const std::string& c : names) {
        if (natural_less(a, b) && natural_less(b, c)) {
          EXPECT_TRUE(natural_less(a, c)) << a << " " << b << " " << c;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kelvo
