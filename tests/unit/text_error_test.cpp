/*
 * Checks that wrapping an error builds a readable message while the original error stays reachable
 * through the chain of causes.
 */
#include <gtest/gtest.h>

#include "text/error.hpp"

namespace {

TEST(Error, WrapPrefixesContextAndKeepsTheCauseReachable) {
  text::error cause("no such file", text::errorKind::endOfInput);
  text::error outer = text::wrap("load env file", text::wrap("line 3", cause));

  EXPECT_EQ(outer.message(), "load env file: line 3: no such file");
  // The wrapper does not take over the cause's kind; code that needs it must ask rootCause.
  EXPECT_EQ(outer.kind(), text::errorKind::plain);
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "line 3: no such file");
  EXPECT_EQ(text::rootCause(outer).message(), "no such file");
  EXPECT_EQ(text::rootCause(outer).kind(), text::errorKind::endOfInput);
}

TEST(Error, StandaloneErrorHasNoCause) {
  text::error err("flag: help requested", text::errorKind::helpRequest);
  EXPECT_EQ(err.cause(), nullptr);
  // Comparing addresses shows that rootCause returns the error itself, not a copy.
  EXPECT_EQ(&text::rootCause(err), &err);
  EXPECT_EQ(err.kind(), text::errorKind::helpRequest);
}

}  // namespace
