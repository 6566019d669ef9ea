// KELVO_TRY_REPLY and KELVO_CHECK_REPLY: a failed step ends the body with its
// error as the reply (and runs nothing after it); a good one binds its value.
#include "app/reply.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo {
namespace {

Result<int> doubled(int v) {
  if (v < 0) return KelvoError::invalid_parameter("negative: " + std::to_string(v));
  return v * 2;
}

Status fine() { return ok_status(); }
Status broken() { return KelvoError::io("disk full"); }

// Doubles twice, checks the status, and counts the steps it got through.
Reply body(int v, Status (*check)(), int& steps) {
  KELVO_TRY_REPLY(const int once, doubled(v));
  ++steps;
  KELVO_TRY_REPLY(const int twice, doubled(once - 10));
  ++steps;
  KELVO_CHECK_REPLY(check());
  ++steps;
  return json_reply(twice);
}

TEST(ReplyTry, StopsAtTheFirstFailedStepWithItsErrorText) {
  struct Case {
    int input;
    Status (*check)();
    bool ok;
    std::string text;
    int steps;
  };
  const Case cases[] = {
      {8, fine, true, "12", 3},
      {-1, fine, false, "Invalid parameter: negative: -1", 0},
      {2, fine, false, "Invalid parameter: negative: -6", 1},
      {8, broken, false, "IO error: disk full", 2},
  };
  for (const Case& c : cases) {
    int steps = 0;
    const Reply r = body(c.input, c.check, steps);
    EXPECT_EQ(r.ok, c.ok) << c.input;
    EXPECT_EQ(r.text, c.text) << c.input;
    EXPECT_EQ(steps, c.steps) << c.input;
  }
}

}  // namespace
}  // namespace kelvo
