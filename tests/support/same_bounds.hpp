// expectSameSharesAndBounds: two records of extrapolated shares with their bounds (a
// chain's or a regression's result, prediction or extrapolation) agree bit for bit.
#pragma once

#include <gtest/gtest.h>

namespace calyndra::test_support {

template <class A, class B>
void expectSameSharesAndBounds(const A& a, const B& b) {
    EXPECT_EQ(a.shares, b.shares);
    EXPECT_EQ(a.lower, b.lower);
    EXPECT_EQ(a.upper, b.upper);
}

}  // namespace calyndra::test_support
