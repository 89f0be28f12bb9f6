// Where the global fit's starts begin: random chains drawn uniformly from the simplices,
// a chain carried into a longer memory, and the one-step transitions between observed years.
#include "csm/start_points.hpp"

#include "csm/state_space.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

namespace calyndra::csm {

namespace {

// The one-step fit's EM iteration stops when no transition probability moves by more than
// this, or after that many steps (each costs a few K^2 operations per year: nothing beside
// one local run). Where the shares barely move from year to year it converges slowly, and
// stops a percent or so short; a start needs no more.
constexpr double kOneStepTolerance = 1e-12;
constexpr int kMaxOneStepIterations = 2000;

// A uniform double in [0, 1) from 53 bits of the engine: the same bits on every platform
// (the standard distributions may differ between library implementations).
double uniform01(std::mt19937_64& engine) { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }

// A draw from the uniform distribution on the simplex with n >= 1 parts: the gaps between
// n - 1 sorted uniforms (no logarithm, so bit-identical across maths libraries).
void uniformSimplex(std::mt19937_64& engine, std::span<double> out) {
    const std::size_t n = out.size();
    std::vector<double> cuts(n + 1);
    cuts[0] = 0.0;
    cuts[n] = 1.0;
    for (std::size_t i = 1; i < n; ++i) {
        cuts[i] = uniform01(engine);
    }
    std::sort(cuts.begin() + 1, cuts.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = cuts[i + 1] - cuts[i];
    }
}

}  // namespace

std::vector<double> randomStart(const CSMEstimator& estimator, std::uint64_t seed, std::uint32_t index) {
    const StateSpace& s = estimator.stateSpace();
    std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32), index};
    std::mt19937_64 engine(sequence);
    std::vector<double> theta(s.P);
    const std::span<double> all(theta);
    for (std::size_t e = 0; e < s.D; ++e) {
        uniformSimplex(engine, all.subspan(e * s.K, s.K));
    }
    // The initial group: the first observed year's share of state k spread at random over
    // the K^m histories whose current state is k, so that the start matches that year.
    const std::span<const double> firstYear = estimator.objective().observed().first(s.K);
    std::vector<double> spread(s.Km);
    for (std::size_t k = 0; k < s.K; ++k) {
        uniformSimplex(engine, spread);
        for (std::size_t h = 0; h < s.Km; ++h) {
            theta[s.KD + k + s.K * h] = firstYear[k] * spread[h];
        }
    }
    estimator.clampIntoBounds(theta);
    return theta;
}

std::vector<double> embedInMemory(std::span<const double> theta, std::uint32_t K, std::uint32_t from,
                                  std::uint32_t to) {
    if (from > to) {
        throw std::invalid_argument("embedInMemory: the target memory is below the source memory");
    }
    const StateSpace low(K, from);
    const StateSpace high(K, to);
    numerics::checkEquals(static_cast<std::size_t>(low.P), theta.size());
    std::vector<double> out(high.P);
    for (std::uint32_t e = 0; e < high.D; ++e) {
        const std::uint32_t recent = e % low.D;
        for (std::uint32_t j = 0; j < K; ++j) {
            out[j + static_cast<std::size_t>(K) * e] = theta[j + static_cast<std::size_t>(K) * recent];
        }
        out[high.KD + e] = theta[low.KD + recent] / static_cast<double>(high.D / low.D);
    }
    return out;
}

std::optional<std::vector<double>> oneStepTransitions(const CSMObjectiveFunction& objective) {
    const std::size_t K = objective.K();
    const std::span<const double> observed = objective.observed();
    const std::span<const double> weights = objective.weights();
    // Each pair: the earlier year's shares and the later year's, each divided by its sum
    // (shares need not sum to 1), and the later year's weight.
    struct Pair {
        std::vector<double> from, to;
        double weight;
    };
    std::vector<Pair> pairs;
    const auto normalised = [&](std::size_t t) {
        std::vector<double> p(observed.begin() + static_cast<std::ptrdiff_t>(t * K),
                              observed.begin() + static_cast<std::ptrdiff_t>((t + 1) * K));
        double sum = 0.0;
        for (const double x : p) {
            sum += x;
        }
        for (double& x : p) {
            x /= sum;
        }
        return p;
    };
    for (std::size_t t = 0; t + 1 < objective.N(); ++t) {
        if (weights[t] > 0.0 && weights[t + 1] > 0.0) {
            Pair pair{normalised(t), normalised(t + 1), weights[t + 1]};
            const auto finite = [](const std::vector<double>& p) {
                return std::all_of(p.begin(), p.end(), [](double x) { return std::isfinite(x); });
            };
            if (finite(pair.from) && finite(pair.to)) {
                pairs.push_back(std::move(pair));
            }
        }
    }
    if (pairs.empty()) {
        return std::nullopt;
    }
    // T[j + K k]: the probability of next state j from state k.
    std::vector<double> T(K * K);
    for (std::size_t k = 0; k < K; ++k) {
        for (std::size_t j = 0; j < K; ++j) {
            T[j + K * k] = 0.5 * (j == k ? 1.0 : 0.0) + 0.5 / static_cast<double>(K);
        }
    }
    std::vector<double> expected(K * K);
    std::vector<double> predicted(K);
    for (int iteration = 0; iteration < kMaxOneStepIterations; ++iteration) {
        // Over a long series each step sums as much as one evaluation of the objective.
        numerics::checkpoint();
        // EM: each later share is split over the states it came from in proportion to
        // what T carries there, and each column is the split's share by destination.
        std::fill(expected.begin(), expected.end(), 0.0);
        for (const Pair& pair : pairs) {
            for (std::size_t j = 0; j < K; ++j) {
                predicted[j] = 0.0;
                for (std::size_t k = 0; k < K; ++k) {
                    predicted[j] += T[j + K * k] * pair.from[k];
                }
            }
            for (std::size_t j = 0; j < K; ++j) {
                if (pair.to[j] > 0.0 && predicted[j] > 0.0) {
                    const double scale = pair.weight * pair.to[j] / predicted[j];
                    for (std::size_t k = 0; k < K; ++k) {
                        expected[j + K * k] += scale * T[j + K * k] * pair.from[k];
                    }
                }
            }
        }
        double change = 0.0;
        for (std::size_t k = 0; k < K; ++k) {
            double sum = 0.0;
            for (std::size_t j = 0; j < K; ++j) {
                sum += expected[j + K * k];
            }
            // A state that no earlier year holds keeps its column.
            if (sum > 0.0) {
                for (std::size_t j = 0; j < K; ++j) {
                    const double updated = expected[j + K * k] / sum;
                    change = std::max(change, std::abs(updated - T[j + K * k]));
                    T[j + K * k] = updated;
                }
            }
        }
        if (change <= kOneStepTolerance) {
            break;
        }
    }
    return T;
}

}  // namespace calyndra::csm
