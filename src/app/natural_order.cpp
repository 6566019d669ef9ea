#include "app/natural_order.h"

#include <algorithm>

namespace kelvo {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the digit run of `text` starting at `at`.
size_t run_end(std::string_view text, size_t at) {
  while (at < text.size() && is_digit(text[at])) ++at;
  return at;
}

// Two digit runs by value: without their leading zeros, the longer is larger,
// and runs of one length compare as text. Works for runs past any integer.
int compare_numbers(std::string_view x, std::string_view y) {
  x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
  y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return x.compare(y);
}

// -1, 0 or 1, with names that differ only in leading zeros equal.
int compare_naturally(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      const size_t a_end = run_end(a, i), b_end = run_end(b, j);
      if (const int c = compare_numbers(a.substr(i, a_end - i), b.substr(j, b_end - j)); c != 0)
        return c < 0 ? -1 : 1;
      i = a_end;
      j = b_end;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

bool natural_less(std::string_view a, std::string_view b) {
  const int c = compare_naturally(a, b);
  return c != 0 ? c < 0 : a < b;
}

}  // namespace kelvo
