// The Dirichlet-multinomial bootstrap: reproducibility, the cases that draw nothing,
// the shape of the resampled shares, its mean, and the rejection of bad inputs.
#include "data/bootstrap.hpp"

#include "numerics/check.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace calyndra::data {
namespace {

// Exercises the resampler on small yearly series with fixed seeds, so every run sees the same
// draws. Helpers build a validated series from share rows and survey counts, and the tests pass it
// to the whole-series resampler or give single distributions to the lower-level functions. The
// engine is the shared state: each draw advances it, so comparing it with a copy taken earlier
// shows whether a call drew anything. Bad input is checked by the exact message or type of the
// exception it raises.
SurveySeries series(const Eigen::MatrixXd& distributionRows, const Eigen::VectorXd& surveys) {
    const Eigen::VectorXd times = Eigen::VectorXd::LinSpaced(distributionRows.rows(), 2000,
                                                             2000 + static_cast<double>(distributionRows.rows() - 1));
    return SurveySeries::fromObservations(times, distributionRows, surveys);
}

// Each row sums to one and there are three of them, to match the three survey counts that the
// tests pair with them.
Eigen::MatrixXd threeYears() {
    Eigen::MatrixXd rows(3, 3);
    rows << 0.2, 0.3, 0.5,  //
        0.25, 0.25, 0.5,    //
        0.3, 0.3, 0.4;
    return rows;
}

// Two engines with equal seeds must agree on their first resample. Only the shares are redrawn;
// times and survey counts come through as they were.
TEST(BootstrapTest, SameSeedGivesTheSameResampleAndTheStreamContinues) {
    const SurveySeries source = series(threeYears(), Eigen::Vector3d(40, 55, 70));
    BootstrapEngine a(42);
    BootstrapEngine b(42);
    const SurveySeries first = bootstrapResample(a, source);
    EXPECT_EQ(first.probabilities, bootstrapResample(b, source).probabilities);
    EXPECT_EQ(first.times, source.times);
    EXPECT_EQ(first.nbrSurveys, source.nbrSurveys);
    // The next resample continues the stream, so it differs from the first.
    EXPECT_NE(bootstrapResample(a, source).probabilities, first.probabilities);
}

TEST(BootstrapTest, SharesAreWholeCountsOverTheTruncatedSurveySize) {
    BootstrapEngine engine(7);
    // The counts truncate to 1, 2 and 40. Dividing two drawn answers by 2.9 instead of 2 would
    // make the shares at time 1 sum to about 0.69, which the sum check below catches.
    const SurveySeries source = series(threeYears(), Eigen::Vector3d(1, 2.9, 40));
    for (int repeat = 0; repeat < 20; ++repeat) {
        const SurveySeries r = bootstrapResample(engine, source);
        for (Eigen::Index t = 0; t < 3; ++t) {
            const double n = std::trunc(source.nbrSurveys[t]);
            EXPECT_NEAR(r.distribution(t).sum(), 1.0, 1e-12) << "time " << t;
            for (Eigen::Index k = 0; k < 3; ++k) {
                const double count = r.distribution(t)[k] * n;
                // A share times its sample size must come back to a whole count; the tolerance
                // only absorbs the rounding of the division and this product.
                EXPECT_NEAR(count, std::round(count), 1e-9) << "time " << t << " category " << k;
            }
        }
        // One survey gives a unit vector.
        EXPECT_EQ(r.distribution(0).maxCoeff(), 1.0);
    }
}

TEST(BootstrapTest, NoDrawsForZeroSurveysOrOneCategory) {
    const Eigen::Vector3d p(0.2, 0.3, 0.6);  // does not sum to one: copied as it is
    BootstrapEngine engine(1);
    // The copy keeps the full generator state, so equality at the end proves that no call in
    // between consumed a random number.
    const BootstrapEngine before = engine;
    Eigen::VectorXd out(3);
    resampleDistribution(engine, p, 0, out);
    EXPECT_EQ(out, Eigen::VectorXd(p));
    Eigen::VectorXd single(1);
    // With one category the answer is 1 whatever the input share, here 0.4, and however many
    // surveys there are.
    resampleDistribution(engine, Eigen::VectorXd::Constant(1, 0.4), 5, single);
    EXPECT_EQ(single[0], 1.0);
    EXPECT_TRUE(engine == before) << "the engine must not have been used";

    // A count below one truncates to zero surveys.
    const SurveySeries source = series(threeYears(), Eigen::Vector3d(0.5, 0, 0.99));
    EXPECT_EQ(bootstrapResample(engine, source).probabilities, source.probabilities);
    EXPECT_TRUE(engine == before);
}

TEST(BootstrapTest, MeanShareMatchesTheDirichletMultinomialMean) {
    // E[share_k] = (n p_k + 1) / (n + K). With 4000 replicates the standard error of the
    // mean is below 0.002, so six of them leave room for no flake.
    const Eigen::Vector3d p(0.1, 0.3, 0.6);
    const std::uint64_t n = 50;
    BootstrapEngine engine(20240601);
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    Eigen::VectorXd out(3);
    const int replicates = 4000;
    for (int r = 0; r < replicates; ++r) {
        resampleDistribution(engine, p, n, out);
        sum += out;
    }
    for (Eigen::Index k = 0; k < 3; ++k) {
        const double expected = (50.0 * p[k] + 1.0) / 53.0;
        EXPECT_NEAR(sum[k] / replicates, expected, 0.012) << "category " << k;
    }
}

// The parametric resample draws each time's survey from the fitted shares alone: its mean is
// the fitted share (not pulled towards the observed one), its spread is one multinomial's,
// and the times without surveys or with one category draw nothing.
TEST(ParametricResampleTest, DrawsOneSurveyFromTheFittedShares) {
    Eigen::MatrixXd observed(3, 3);
    observed << 0.9, 0.05, 0.05,  //
        0.0, 1.0, 0.0,            //
        0.3, 0.3, 0.4;
    const SurveySeries source = series(observed, Eigen::Vector3d(200.0, 0.0, 10.9));
    Eigen::MatrixXd fitted(3, 3);
    fitted << 0.1, 0.2, 0.3,  //
        0.3, 0.3, 0.3,        //
        0.6, 0.5, 0.4;
    BootstrapEngine engine(7);
    const int replicates = 4000;
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    Eigen::Vector3d squares = Eigen::Vector3d::Zero();
    for (int r = 0; r < replicates; ++r) {
        const SurveySeries resample = parametricResample(engine, source, fitted);
        EXPECT_EQ(resample.distribution(1), source.distribution(1)) << "no surveys: the observed shares stay";
        // 10.9 surveys are 10 draws: shares in tenths that sum to 1.
        const Eigen::VectorXd tenths = 10.0 * resample.distribution(2);
        EXPECT_TRUE(tenths.isApprox(tenths.array().round().matrix(), 1e-12));
        EXPECT_NEAR(resample.distribution(2).sum(), 1.0, 1e-12);
        sum += resample.distribution(0);
        squares += resample.distribution(0).cwiseAbs2();
    }
    // Mean p, variance p (1 - p) / 200: 4000 replicates pin the mean to 0.0006 and the
    // variance to about 4%; the Dirichlet-multinomial would double it and move the mean to 0.15.
    for (Eigen::Index k = 0; k < 3; ++k) {
        const double p = fitted(k, 0);
        const double mean = sum[k] / replicates;
        EXPECT_NEAR(mean, p, 0.003) << "category " << k;
        EXPECT_NEAR(squares[k] / replicates - mean * mean, p * (1 - p) / 200.0, 0.15 * p * (1 - p) / 200.0)
            << "category " << k;
    }
    BootstrapEngine again(7);
    EXPECT_EQ(parametricResample(again, source, fitted).probabilities,
              parametricResample(engine = BootstrapEngine(7), source, fitted).probabilities);

    const SurveySeries single = series(Eigen::MatrixXd::Constant(3, 1, 0.7), Eigen::Vector3d(5.0, 5.0, 5.0));
    EXPECT_EQ(parametricResample(engine, single, Eigen::MatrixXd::Constant(1, 3, 0.4)).probabilities,
              Eigen::MatrixXd::Ones(1, 3));
    EXPECT_THROW(parametricResample(engine, source, fitted.leftCols(2)), std::domain_error);
}

TEST(BootstrapTest, DirichletChecks) {
    BootstrapEngine engine(3);
    try {
        sampleDirichlet(Eigen::VectorXd::Ones(1), engine);
        ADD_FAILURE();
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "Condition \"At least two alphas required\" not met");
    }
    // NaN compares false with everything, so a check written as alpha <= 0 would let it through;
    // it must be rejected like zero and negative values.
    for (double bad : {0.0, -1.0, std::nan("")}) {
        try {
            sampleDirichlet(Eigen::Vector3d(1.0, bad, 2.0), engine);
            ADD_FAILURE() << bad;
        } catch (const std::domain_error& e) {
            EXPECT_STREQ(e.what(), "Condition \"Alpha must be positive\" not met");
        }
    }
    const Eigen::VectorXd q = sampleDirichlet(Eigen::Vector3d(1.0, 2.0, 3.0), engine);
    EXPECT_NEAR(q.sum(), 1.0, 1e-15);
    EXPECT_GT(q.minCoeff(), 0.0);
}

// The alpha is n p + 1, so a share of -1 with one survey gives 1 * -1 + 1 = 0, which is not
// positive, although the two shares sum to one.
TEST(BootstrapTest, ShareOfMinusOneWithOneSurveyIsAnInternalError) {
    BootstrapEngine engine(42);
    Eigen::VectorXd out(2);
    EXPECT_THROW(resampleDistribution(engine, Eigen::Vector2d(-1.0, 2.0), 1, out), std::domain_error);
}

TEST(BootstrapTest, RejectsSurveyCountsThatCannotBeSampleSizesBeforeDrawing) {
    struct Case {
        double count;
        std::string message;
    };
    const Case cases[] = {
        {-1.0, "Survey count -1 at index 1 must be a finite number of at least 0"},
        {std::nan(""), "Survey count nan at index 1 must be a finite number of at least 0"},
        {std::numeric_limits<double>::infinity(), "Survey count inf at index 1 must be a finite number of at least 0"},
        {2e7, "Survey count 2e+07 at index 1 is above the bootstrap limit of 1e+07"},
    };
    for (const auto& c : cases) {
        BootstrapEngine engine(42);
        const BootstrapEngine before = engine;
        try {
            // The bad count sits between two good ones. Checking each count just before its own
            // draw would already have advanced the engine for index 0, and the comparison below
            // would fail.
            bootstrapResample(engine, series(threeYears(), Eigen::Vector3d(10, c.count, 10)));
            ADD_FAILURE() << c.count;
        } catch (const numerics::DataException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_TRUE(engine == before) << "nothing may be drawn before the check";
    }
}

// The cap is on the whole bootstrap, iterations times the answers of one resample (each
// count rounded down as the resampler draws it), checked before anything is drawn.
TEST(BootstrapTest, TotalDrawsAreCapped) {
    struct Case {
        Eigen::Vector3d surveys;
        std::uint64_t iterations;
        std::string message;
    };
    // An empty message means the work is accepted. Three counts of 1e7 make 3e7 answers per
    // resample: 33 iterations give 9.9e8, under the limit of 1e9, and 34 give 1.02e9, over it. The
    // extra 0.9 in one count is dropped before adding. In the last case 4000000000 fits in 32
    // unsigned bits, but its product with 300 does not.
    const Case cases[] = {
        {{1000, 800, 1200}, 1000, ""},
        {{1e7, 1e7, 1e7}, 33, ""},
        {{1e7 + 0.9, 1e7, 1e7}, 33, ""},
        {{1e7, 1e7, 1e7},
         34,
         "34 bootstrapping iterations over survey counts adding up to 30000000 would simulate 1.02e+09 survey "
         "answers, more than the limit of 1e+09; ask for fewer iterations"},
        {{100, 100, 100},
         4000000000u,
         "4000000000 bootstrapping iterations over survey counts adding up to 300 would simulate 1.2e+12 survey "
         "answers, more than the limit of 1e+09; ask for fewer iterations"},
    };
    for (const auto& c : cases) {
        std::string message;
        try {
            checkBootstrapWork(series(threeYears(), c.surveys), c.iterations);
        } catch (const numerics::DataException& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message) << c.surveys.transpose() << " x " << c.iterations;
    }
}

}  // namespace
}  // namespace calyndra::data
