/*
 * Simulates replicate surveys from an observed series, in two ways. bootstrapResample first draws
 * a distribution around each observed one and then a survey from it, while parametricResample
 * draws the survey straight from a model's fitted shares. Both copy the source, check its counts
 * before the first draw, and then walk the times in order on one shared engine, so changing the
 * order or number of draws changes all later results for a given seed. checkBootstrapWork is not
 * called by either; it bounds the total over all iterations.
 */
#include "data/bootstrap.hpp"

#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"

#include <boost/random/discrete_distribution.hpp>

#include <cmath>
#include <vector>

namespace calyndra::data {

using numerics::check;
using numerics::checkEquals;

void checkBootstrapSurveyCounts(const SurveySeries& series) {
    for (Eigen::Index t = 0; t < series.nbrSurveys.size(); ++t) {
        const double count = series.nbrSurveys[t];
        // Must come before the comparison with the limit, which a NaN would pass, and before the
        // resamplers cast the count to an unsigned integer.
        if (!std::isfinite(count) || count < 0.0) {
            numerics::throwFormatted<numerics::DataException>(
                "Survey count %g at index %d must be a finite number of at least 0", count, t);
        }
        if (count > kMaxBootstrapSurveyCount) {
            numerics::throwFormatted<numerics::DataException>(
                "Survey count %g at index %d is above the bootstrap limit of %g", count, t, kMaxBootstrapSurveyCount);
        }
    }
}

void checkBootstrapWork(const SurveySeries& series, std::uint64_t iterations) {
    double perIteration = 0.0;
    for (Eigen::Index t = 0; t < series.nbrSurveys.size(); ++t) {
        // Rounds down as the resamplers' casts do, so a count of 2.7 is charged as the 2 draws it
        // causes.
        perIteration += std::floor(series.nbrSurveys[t]);
    }
    // Taken in doubles, so a huge iteration count cannot wrap round to a small product. Counts
    // adding up to 1.5e7 give 3e8 draws over 20 iterations, which pass, and 1.5e9 over 100, which
    // do not.
    const double draws = perIteration * static_cast<double>(iterations);
    if (draws > kMaxBootstrapDraws) {
        numerics::throwFormatted<numerics::DataException>(
            "%d bootstrapping iterations over survey counts adding up to %.15g would simulate %g survey answers, more "
            "than the limit of %g; ask for fewer iterations",
            iterations, perIteration, draws, kMaxBootstrapDraws);
    }
}

SurveySeries bootstrapResample(BootstrapEngine& engine, const SurveySeries& source) {
    SurveySeries copy = source;
    checkEquals(copy.probabilities.cols(), copy.nbrSurveys.size());
    checkBootstrapSurveyCounts(source);
    for (Eigen::Index t = 0; t < source.periods(); ++t) {
        // The cast drops the fraction, so 250.9 gives 250 draws, while the copy keeps 250.9 as its
        // survey count.
        const auto n = static_cast<std::uint64_t>(source.nbrSurveys[t]);
        resampleDistribution(engine, source.distribution(t), n, copy.distribution(t));
    }
    return copy;
}

void resampleDistribution(BootstrapEngine& engine, const Eigen::Ref<const Eigen::VectorXd>& p, std::uint64_t n,
                          Eigen::Ref<Eigen::VectorXd> out) {
    checkEquals(p.size(), out.size());
    const Eigen::Index K = p.size();
    // Without this case drawSurvey would divide by a sample size of zero.
    if (n == 0) {
        out = p;
        return;
    }
    // Handled here because sampleDirichlet requires at least two alphas.
    if (K == 1) {
        out[0] = 1.0;
        return;
    }
    const auto sampleSize = static_cast<double>(n);
    // The added 1 is the uniform prior. It keeps every alpha positive even for a share of 0, as
    // the gamma draws need, and lets an unobserved category turn up in the replicate. For n = 100
    // and p = (0.3, 0.7) the alphas are 31 and 71.
    const Eigen::VectorXd alphas = (sampleSize * p.array() + 1.0).matrix();
    const Eigen::VectorXd q = sampleDirichlet(alphas, engine);

    drawSurvey(engine, q, n, out);
}

void drawSurvey(BootstrapEngine& engine, const Eigen::Ref<const Eigen::VectorXd>& q, std::uint64_t n,
                Eigen::Ref<Eigen::VectorXd> out) {
    checkEquals(q.size(), out.size());
    const Eigen::Index K = q.size();
    // Boost's discrete distribution samples by the alias method: a uniform column, then
    // a uniform [0, 1) test against that column's probability.
    boost::random::discrete_distribution<std::uint64_t, double> categories(q.data(), q.data() + K);
    std::vector<std::uint64_t> counts(static_cast<std::size_t>(K), 0);
    for (std::uint64_t draw = 0; draw < n; ++draw) {
        // Counts run to the millions: poll every million draws or so.
        if ((draw & 0xFFFFF) == 0) {
            // The mask is zero at draw 0 and then at each multiple of 1048576, so even a small
            // survey polls once, before its first draw.
            numerics::checkpoint();
        }
        ++counts[static_cast<std::size_t>(categories(engine))];
    }
    const auto sampleSize = static_cast<double>(n);
    for (Eigen::Index k = 0; k < K; ++k) {
        // Shares are whole multiples of 1/n: counts (1, 3) of n = 4 become 0.25 and 0.75.
        out[k] = static_cast<double>(counts[static_cast<std::size_t>(k)]) / sampleSize;
    }
}

SurveySeries parametricResample(BootstrapEngine& engine, const SurveySeries& source,
                                const Eigen::Ref<const Eigen::MatrixXd>& fitted) {
    SurveySeries copy = source;
    // Column t of fitted stands for time t of the source, so both shapes must agree before columns
    // are paired.
    checkEquals(copy.probabilities.rows(), fitted.rows());
    checkEquals(copy.probabilities.cols(), fitted.cols());
    checkBootstrapSurveyCounts(source);
    for (Eigen::Index t = 0; t < source.periods(); ++t) {
        const auto n = static_cast<std::uint64_t>(source.nbrSurveys[t]);
        // A time without surveys weighs nothing in the fit; it keeps its observed shares.
        if (n == 0) {
            continue;
        }
        // drawSurvey would also arrive at 1 here, but only after spending n draws; skipping it
        // leaves the engine where it was.
        if (fitted.rows() == 1) {
            copy.probabilities(0, t) = 1.0;
            continue;
        }
        drawSurvey(engine, fitted.col(t), n, copy.distribution(t));
    }
    return copy;
}

Eigen::VectorXd sampleDirichlet(const Eigen::Ref<const Eigen::VectorXd>& alphas, BootstrapEngine& engine) {
    check(alphas.size() >= 2, "At least two alphas required");
    // All alphas are tested before the first gamma draw, so a bad one is found with the engine not
    // yet advanced. NaN fails the comparison too.
    for (Eigen::Index k = 0; k < alphas.size(); ++k) {
        check(alphas[k] > 0.0, "Alpha must be positive");
    }
    Eigen::VectorXd g(alphas.size());
    double sum = 0.0;
    for (Eigen::Index k = 0; k < alphas.size(); ++k) {
        // A new distribution object for each component sets its own shape and carries no state
        // over from the previous one.
        std::gamma_distribution<double> gamma(alphas[k], 1.0);
        g[k] = gamma(engine);
    }
    for (Eigen::Index k = 0; k < g.size(); ++k) {
        sum += g[k];
    }
    // Dividing independent gamma variates by their sum gives the Dirichlet draw: (2, 6) becomes
    // (0.25, 0.75).
    return g / sum;
}

}  // namespace calyndra::data
