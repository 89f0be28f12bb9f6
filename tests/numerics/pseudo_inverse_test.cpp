// pseudoInverse: the Penrose identities on random matrices, the absolute threshold, the
// degenerate shapes, aliasing and bad arguments.
#include "numerics/pseudo_inverse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace calyndra::numerics {
namespace {

constexpr double kTol = 1e-12;  // the tolerance every caller passes
constexpr double kEps = std::numeric_limits<double>::epsilon();

// Residual of one Penrose identity relative to the size of its terms, for matrices of at
// most 8 rows and columns. Jacobi SVD is backward stable, so each factor carries an error of
// about n * eps and each identity chains three of them: 3 * 8 * eps, rounded up to 64 eps.
constexpr double kPenroseRelTol = 64 * kEps;

// Entry-wise error of the pseudo-inverse of a well-conditioned matrix (condition below 10)
// against its exact inverse: a few ulps of the decomposition times the condition.
constexpr double kInverseAbsTol = 16 * 10 * kEps;

Eigen::MatrixXd gaussianMatrix(Eigen::Index rows, Eigen::Index cols, std::mt19937& engine) {
    std::normal_distribution<double> normal(0.0, 1.0);
    Eigen::MatrixXd m(rows, cols);
    for (Eigen::Index j = 0; j < cols; ++j) {
        for (Eigen::Index i = 0; i < rows; ++i) {
            m(i, j) = normal(engine);
        }
    }
    return m;
}

void expectResidualSmall(const Eigen::MatrixXd& residual, double scale, const char* identity) {
    EXPECT_LE(residual.norm(), kPenroseRelTol * scale)
        << identity << ": residual " << residual.norm() << " against term size " << scale;
}

TEST(PseudoInverseTest, SatisfiesThePenroseIdentitiesOnRandomMatrices) {
    constexpr std::uint32_t kSeed = 20240611;
    std::mt19937 engine(kSeed);
    SCOPED_TRACE(testing::Message() << "std::mt19937 seed " << kSeed);

    struct Shape {
        Eigen::Index rows;
        Eigen::Index cols;
        Eigen::Index rank;  // rank < min(rows, cols) builds a singular matrix as a product
        bool symmetric;     // square only: B * B^T, the shape of a singular Hessian
    };
    const Shape shapes[] = {
        {5, 5, 5, false}, {7, 4, 4, false}, {4, 7, 4, false}, {6, 6, 3, false},
        {8, 5, 2, false}, {6, 6, 4, true},  {8, 8, 8, true},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.rows << " x " << s.cols << " of rank " << s.rank
                                        << (s.symmetric ? ", symmetric" : ""));
        Eigen::MatrixXd A;
        if (s.symmetric) {
            const Eigen::MatrixXd B = gaussianMatrix(s.rows, s.rank, engine);
            A = B * B.transpose();
        } else {
            A = gaussianMatrix(s.rows, s.rank, engine) * gaussianMatrix(s.rank, s.cols, engine);
        }

        Eigen::MatrixXd X;
        pseudoInverse(A, kTol, X);
        ASSERT_EQ(X.rows(), s.cols);
        ASSERT_EQ(X.cols(), s.rows);

        const double a = A.norm();
        const double x = X.norm();
        expectResidualSmall(A * X * A - A, a * x * a, "A X A = A");
        expectResidualSmall(X * A * X - X, x * a * x, "X A X = X");
        const Eigen::MatrixXd AX = A * X;
        const Eigen::MatrixXd XA = X * A;
        expectResidualSmall(AX - AX.transpose(), a * x, "(A X)^T = A X");
        expectResidualSmall(XA - XA.transpose(), a * x, "(X A)^T = X A");
    }
}

TEST(PseudoInverseTest, EqualsTheInverseOfAWellConditionedMatrix) {
    Eigen::MatrixXd A(3, 3);
    A << 2, 1, 0,  //
        1, 2, 1,   //
        0, 1, 2;
    Eigen::MatrixXd exact(3, 3);  // A^-1 = adj(A) / det(A), det(A) = 4
    exact << 3, -2, 1,            //
        -2, 4, -2,                //
        1, -2, 3;
    exact /= 4.0;

    Eigen::MatrixXd X;
    pseudoInverse(A, kTol, X);
    EXPECT_LE((X - exact).cwiseAbs().maxCoeff(), kInverseAbsTol) << "X =\n" << X;
}

TEST(PseudoInverseTest, CutsSingularValuesAtAnAbsoluteThreshold) {
    struct Case {
        double d0;
        double d1;
        double expected0;
        double expected1;
        const char* why;
    };
    const Case cases[] = {
        {2.0, 1e-13, 0.5, 0.0, "below the threshold"},
        {2.0, 1e-12, 0.5, 0.0, "equal to the threshold counts as zero"},
        {1e6, 1e-7, 1e-6, 1e7, "kept although tiny next to the largest: no relative rule"},
        {1e-13, 1e-14, 0.0, 0.0, "all cut: the zero matrix"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Eigen::MatrixXd A = Eigen::Vector2d(c.d0, c.d1).asDiagonal();
        Eigen::MatrixXd X;
        pseudoInverse(A, kTol, X);
        EXPECT_DOUBLE_EQ(X(0, 0), c.expected0);
        EXPECT_DOUBLE_EQ(X(1, 1), c.expected1);
        EXPECT_EQ(X(0, 1), 0.0);
        EXPECT_EQ(X(1, 0), 0.0);
    }
}

TEST(PseudoInverseTest, ZeroAndEmptyMatricesGiveTheTransposedShape) {
    struct Case {
        Eigen::Index rows;
        Eigen::Index cols;
    };
    const Case cases[] = {{3, 2}, {2, 3}, {1, 1}, {0, 0}, {0, 3}, {3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols);
        const Eigen::MatrixXd A = Eigen::MatrixXd::Zero(c.rows, c.cols);
        Eigen::MatrixXd X = Eigen::MatrixXd::Constant(4, 4, 7.0);  // stale content must go
        pseudoInverse(A, kTol, X);
        EXPECT_EQ(X.rows(), c.cols);
        EXPECT_EQ(X.cols(), c.rows);
        EXPECT_TRUE(X.isZero(0.0)) << X;
    }
}

TEST(PseudoInverseTest, WritesIntoItsOwnArgument) {
    std::mt19937 engine(7);
    for (const auto& [rows, cols] : {std::pair<Eigen::Index, Eigen::Index>{4, 4}, {5, 3}, {3, 5}}) {
        SCOPED_TRACE(testing::Message() << rows << " x " << cols);
        const Eigen::MatrixXd original = gaussianMatrix(rows, cols, engine);
        Eigen::MatrixXd separate;
        pseudoInverse(original, kTol, separate);

        Eigen::MatrixXd A = original;
        pseudoInverse(A, kTol, A);
        EXPECT_EQ(A, separate);  // same arithmetic on the same input
    }
}

TEST(PseudoInverseTest, NonFiniteEntriesGiveNaN) {
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(testing::Message() << "entry " << bad);
        Eigen::MatrixXd A = Eigen::MatrixXd::Identity(3, 2);
        A(2, 1) = bad;
        Eigen::MatrixXd X;
        pseudoInverse(A, kTol, X);
        EXPECT_EQ(X.rows(), 2);
        EXPECT_EQ(X.cols(), 3);
        EXPECT_TRUE(X.array().isNaN().all()) << X;
    }
}

TEST(PseudoInverseTest, RejectsANegativeOrNaNTolerance) {
    const Eigen::MatrixXd A = Eigen::MatrixXd::Identity(2, 2);
    for (const double tol : {-1e-12, std::numeric_limits<double>::quiet_NaN()}) {
        Eigen::MatrixXd X;
        EXPECT_THROW(pseudoInverse(A, tol, X), std::invalid_argument) << "tol " << tol;
    }
}

}  // namespace
}  // namespace calyndra::numerics

namespace calyndra::numerics {
namespace {

bool sameBits(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           std::equal(a.data(), a.data() + a.size(), b.data(),
                      [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; });
}

// The square decomposition must be Eigen's to the last bit: the covariance of every
// worksheet result goes through it.
TEST(JacobiSvdSquareTest, IsEigensJacobiSvdBitForBit) {
    std::mt19937_64 engine(7);
    std::normal_distribution<double> normal;
    std::vector<std::pair<std::string, Eigen::MatrixXd>> cases;
    for (const Eigen::Index n : {1, 2, 3, 7, 24, 61}) {
        Eigen::MatrixXd G(n, n);
        for (Eigen::Index i = 0; i < G.size(); ++i) {
            G.data()[i] = normal(engine);
        }
        cases.emplace_back("general " + std::to_string(n), G);
        // A Hessian's shape: symmetric, semidefinite, of lower rank, with a wide spread.
        const Eigen::MatrixXd B = G.leftCols(std::max<Eigen::Index>(1, n / 2));
        cases.emplace_back("semidefinite " + std::to_string(n), 1e6 * B * B.transpose());
    }
    cases.emplace_back("zero", Eigen::MatrixXd::Zero(5, 5));
    Eigen::MatrixXd diagonal = Eigen::MatrixXd::Zero(4, 4);
    diagonal.diagonal() << -2.0, 0.0, 3.0, 1e-300;
    cases.emplace_back("diagonal with a sign, a zero and a denormal scale", diagonal);
    for (const auto& [name, A] : cases) {
        SCOPED_TRACE(name);
        const Eigen::JacobiSVD<Eigen::MatrixXd> eigen(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
        Eigen::MatrixXd U;
        Eigen::MatrixXd V;
        Eigen::VectorXd sigma;
        ASSERT_TRUE(jacobiSvdSquare(A, U, sigma, V));
        EXPECT_TRUE(sameBits(sigma, eigen.singularValues()));
        EXPECT_TRUE(sameBits(U, eigen.matrixU()));
        EXPECT_TRUE(sameBits(V, eigen.matrixV()));
    }
    Eigen::MatrixXd U;
    Eigen::MatrixXd V;
    Eigen::VectorXd sigma;
    Eigen::MatrixXd nonFinite = Eigen::MatrixXd::Identity(3, 3);
    nonFinite(1, 2) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(jacobiSvdSquare(nonFinite, U, sigma, V));
}

}  // namespace
}  // namespace calyndra::numerics
