/*
 * Tests forward-mode automatic differentiation: a number carries its value and its partial
 * derivatives through each operation. Results are compared with closed forms, and the in-place
 * primitives with the operators that do the same sum. Nesting the type in itself gives second
 * derivatives, as the derivatives are then numbers with derivatives of their own. The last tests
 * check that overwriting a number keeps its allocated storage and that mismatched or aliased
 * operands throw.
 */
#include "csm/auto_diff_number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace calyndra::csm {
namespace {

using First = AutoDiffNumber<double>;
using Second = AutoDiffNumber<First>;

// Derivatives by the chain rule against their closed forms: a handful of roundings, so
// relative 1e-14 bounds the difference with room to spare.
constexpr double kChainRuleTol = 1e-14;

TEST(AutoDiffNumber, WorkedExampleOfTheHeader) {
    // The arguments are the value, the index of the variable and the number of variables, so x
    // starts with derivative 1 in its own place. Squaring gives 2 * 3 = 6, and the logarithm
    // divides that by 9.
    const First x(3.0, 0, 1);
    const First square = x * x;
    EXPECT_EQ(square.value(), 9.0);
    EXPECT_EQ(square.derivatives()[0], 6.0);
    const First l = log(square);
    EXPECT_DOUBLE_EQ(l.value(), std::log(9.0));
    EXPECT_DOUBLE_EQ(l.derivatives()[0], 6.0 / 9.0);
}

TEST(AutoDiffNumber, ConstantsCarryNoDerivatives) {
    // Built from a value alone, a number is a constant with an empty derivative array.
    const First a(2.0);
    const First b(5.0);
    EXPECT_TRUE((a * b + a / b - log(b) + pow(a, 3.0)).isConstant());
    // A constant mixed with a variable counts as having zero derivatives.
    const First x(2.0, 1, 3);
    // This is 5x - 2 with x as variable 1 of 3. The result takes its length from x, and the
    // constant factor 5 appears at index 1 only.
    const First r = b * x - a;
    ASSERT_EQ(r.derivatives().size(), 3u);
    EXPECT_EQ(r.derivatives()[0], 0.0);
    EXPECT_EQ(r.derivatives()[1], 5.0);
    EXPECT_EQ(r.derivatives()[2], 0.0);
}

TEST(AutoDiffNumber, EachOperationAppliesTheChainRule) {
    // x = 1.5 and y = 0.4 as variables 0 and 1; expected partials by hand.
    const double xv = 1.5, yv = 0.4;
    const First x(xv, 0, 2), y(yv, 1, 2);
    struct Case {
        const char* name;
        First result;
        double value, dx, dy;
    };
    const Case cases[] = {
        {"x + y", x + y, xv + yv, 1, 1},
        {"x - y", x - y, xv - yv, 1, -1},
        {"x * y", x * y, xv * yv, yv, xv},
        {"x / y", x / y, xv / yv, 1 / yv, -xv / (yv * yv)},
        {"2 * x", 2.0 * x, 2 * xv, 2, 0},
        {"x + 1", x + 1.0, xv + 1, 1, 0},
        {"1 - y", 1.0 - y, 1 - yv, 0, -1},
        {"3 / y", 3.0 / y, 3 / yv, 0, -3 / (yv * yv)},
        {"-x", -x, -xv, -1, 0},
        {"log(x * y)", log(x * y), std::log(xv * yv), 1 / xv, 1 / yv},
        {"pow(x, 2.5)", pow(x, 2.5), std::pow(xv, 2.5), 2.5 * std::pow(xv, 1.5), 0},
        {"pow(y, 2)", pow(y, 2.0), yv * yv, 0, 2 * yv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.result.value(), c.value, kChainRuleTol * std::abs(c.value));
        ASSERT_EQ(c.result.derivatives().size(), 2u);
        // The 1 added to the magnitude keeps the tolerance above zero where the expected partial
        // is 0, as for x + 1 with respect to y. The values are never 0, so a purely relative
        // tolerance serves for them.
        EXPECT_NEAR(c.result.derivatives()[0], c.dx, kChainRuleTol * (1 + std::abs(c.dx)));
        EXPECT_NEAR(c.result.derivatives()[1], c.dy, kChainRuleTol * (1 + std::abs(c.dy)));
    }
}

TEST(AutoDiffNumber, InPlacePrimitivesAgreeWithTheOperators) {
    const First x(0.7, 0, 3), y(0.2, 1, 3), z(1.3, 2, 3);
    // A failed ASSERT leaves only this lambda, not the test. It still keeps the loop from reading
    // past the shorter derivative array.
    auto expectSame = [](const First& a, const First& b) {
        EXPECT_NEAR(a.value(), b.value(), kChainRuleTol);
        ASSERT_EQ(a.derivatives().size(), b.derivatives().size());
        for (std::size_t i = 0; i < a.derivatives().size(); ++i) {
            EXPECT_NEAR(a.derivatives()[i], b.derivatives()[i], kChainRuleTol) << "derivative " << i;
        }
    };
    // The accumulator is reset before each primitive, so every check stands alone. Here 1.3 + 0.7
    // * 0.2 = 1.44, with derivatives 0.2, 0.7 and 1.
    First acc = z;
    addProduct(acc, x, y);
    expectSame(acc, z + x * y);
    acc = z;
    // The two factors may be the same number, as long as neither is the accumulator. The value is
    // 1.3 - 2 * 0.49 = 0.32.
    addScaledProduct(acc, -2.0, x, x);
    expectSame(acc, z - 2.0 * x * x);
    acc = x;
    divideBy(acc, z);
    expectSame(acc, x / z);
    acc = x;
    multiplyBy(acc, y);
    expectSame(acc, x * y);
    acc = z;
    // Adds 0.3 * log(0.25 / y), where only y is a variable. Its derivative is -0.3 / y, which is
    // -1.5 at y = 0.2.
    addScaledLogRatio(acc, 0.3, 0.25, y);
    expectSame(acc, z + 0.3 * log(0.25 / y));
    acc = z;
    addScaledQuotient(acc, 1.5, x, y);
    expectSame(acc, z + 1.5 * (x / y));
    acc = z;
    subtractFrom(acc, y);
    addConstant(acc, 4.0);
    expectSame(acc, z - y + 4.0);
}

TEST(AutoDiffNumber, NestedNumbersGiveSecondDerivatives) {
    // f(x, y) = x^2 y / (1 + y) + ln(x y) at (0.8, 0.5), by hand:
    //   f_xx = 2y/(1+y) - 1/x^2,  f_xy = 2x/(1+y)^2,  f_yy = -2x^2/(1+y)^3 - 1/y^2.
    const double xv = 0.8, yv = 0.5;
    // A variable has to be seeded at both levels. The inner number carries dv/dv = 1 for the first
    // derivatives, and the outer derivative i is set to 1 as a constant, because the slope of a
    // variable does not itself change. Without the outer seed, the rows of second derivatives
    // would stay zero.
    auto variable = [](double v, std::size_t i) {
        Second s(First(v, i, 2));
        s.derivatives().assignZeros(2);
        s.derivatives()[i].setConstant(1.0);
        return s;
    };
    const Second x = variable(xv, 0), y = variable(yv, 1);
    const Second f = pow(x, 2.0) * y / (1.0 + y) + log(x * y);
    const double fx = 2 * xv * yv / (1 + yv) + 1 / xv;
    const double fy = xv * xv / ((1 + yv) * (1 + yv)) + 1 / yv;
    const double fxx = 2 * yv / (1 + yv) - 1 / (xv * xv);
    const double fxy = 2 * xv / ((1 + yv) * (1 + yv));
    const double fyy = -2 * xv * xv / std::pow(1 + yv, 3) - 1 / (yv * yv);
    EXPECT_NEAR(f.value().derivatives()[0], fx, kChainRuleTol * 10);
    EXPECT_NEAR(f.value().derivatives()[1], fy, kChainRuleTol * 10);
    // Each outer derivative is a number in its own right: its value is the first partial, and its
    // derivatives are one row of second partials. The first partials are thus available twice, and
    // the mixed partial appears in both rows; all of these are checked.
    const First& rowX = f.derivatives()[0];
    const First& rowY = f.derivatives()[1];
    EXPECT_NEAR(rowX.value(), fx, kChainRuleTol * 10);
    EXPECT_NEAR(rowY.value(), fy, kChainRuleTol * 10);
    EXPECT_NEAR(rowX.derivatives()[0], fxx, kChainRuleTol * 10);
    EXPECT_NEAR(rowX.derivatives()[1], fxy, kChainRuleTol * 10);
    EXPECT_NEAR(rowY.derivatives()[0], fxy, kChainRuleTol * 10);
    EXPECT_NEAR(rowY.derivatives()[1], fyy, kChainRuleTol * 10);

    // The in-place primitives on nested numbers give the same.
    Second g = x;
    // Only the second derivative in y is compared. It is 2 / y^2 = 8, as x contributes nothing to
    // it.
    addScaledLogRatio(g, 2.0, 0.3, y);
    const Second expected = x + 2.0 * log(0.3 / y);
    EXPECT_NEAR(g.derivatives()[1].derivatives()[1], expected.derivatives()[1].derivatives()[1], kChainRuleTol);
    Second q = x;
    divideBy(q, y);
    const Second expectedQ = x / y;
    for (std::size_t i = 0; i < 2; ++i) {
        for (std::size_t j = 0; j < 2; ++j) {
            // The tolerance is absolute, and the largest entry is 2x / y^3 = 12.8. At that size
            // 1e-14 is less than six units in the last place, so the bound here is ten times
            // wider.
            EXPECT_NEAR(q.derivatives()[i].derivatives()[j], expectedQ.derivatives()[i].derivatives()[j], 1e-13);
        }
    }
}

TEST(AutoDiffNumber, OverwritingKeepsTheDerivativeStorage) {
    First x(1.0, 2, 1000);
    // The address stands for the allocation: if it is unchanged after the steps below, none of
    // them moved the array.
    const double* storage = x.derivatives().data();
    x.setConstant(4.0);
    EXPECT_TRUE(x.isConstant());
    // Going from constant back to variable refills the old array. Index 2 held the 1 from the
    // first construction, so it must be cleared as well as index 5 set.
    x.setVariable(2.0, 5, 1000);
    EXPECT_EQ(x.derivatives().data(), storage);
    EXPECT_EQ(x.derivatives()[2], 0.0);
    EXPECT_EQ(x.derivatives()[5], 1.0);
    // Assignment from a number of the same length reuses the storage too.
    const First y(3.0, 7, 1000);
    x = y;
    EXPECT_EQ(x.derivatives().data(), storage);
    EXPECT_EQ(x.derivatives()[7], 1.0);
    EXPECT_EQ(x.derivatives()[5], 0.0);

    // Nested: the inner arrays of the outer derivatives survive a shrink to constant.
    Second s(First(1.0, 0, 50));
    s.derivatives().assignZeros(50);
    s.derivatives()[3] = First(2.0, 3, 50);
    // The address is taken after the assignment above, since assigning a temporary may itself
    // replace the inner array.
    const double* inner = s.derivatives()[3].derivatives().data();
    s.setConstant(0.0);
    s.derivatives().assignZeros(50);
    // Named and const, so the assignment below has to copy. A temporary could hand over its own
    // array, and the address would then say nothing about reuse.
    const First replacement(5.0, 4, 50);
    s.derivatives()[3] = replacement;
    EXPECT_EQ(s.derivatives()[3].derivatives().data(), inner);
}

TEST(AutoDiffNumber, MisuseIsRefused) {
    const First a(1.0, 0, 2), b(1.0, 0, 3);
    // The operands have 2 and 3 derivatives. Neither is a constant, so neither can be taken as all
    // zeros.
    EXPECT_THROW(a + b, std::invalid_argument);
    // With 3 variables the valid indices are 0 to 2.
    EXPECT_THROW(First(1.0, 3, 3), std::invalid_argument);
    First acc(0.5, 1, 2);
    // The lengths agree here, so the refusal is due to acc being both target and factor: updating
    // it in place would change a factor that is still being read.
    EXPECT_THROW(addProduct(acc, acc, a), std::invalid_argument);
}

}  // namespace
}  // namespace calyndra::csm
