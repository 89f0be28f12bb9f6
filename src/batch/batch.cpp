/*
 * Fits one model to many groups in rounds. A round pulls groups from the source up to a capacity
 * set by the thread count, fits them on the worker threads, each into a slot of its own, and then
 * passes the filled slots to the sink in source order before the next round starts. Within a fit,
 * the group's built series becomes a record with its figures and warnings, or an error text kept
 * in that group's result, while a cancellation travels on to the round. The key's hash supplies
 * both the seed of a group's random starts and its place in a split run.
 */
#include "batch/batch.hpp"

#include "csm/fit_memory.hpp"
#include "csm/model_selection.hpp"
#include "csm/state_space.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"
#include "numerics/optimizer.hpp"
#include "numerics/parallel_for.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <new>
#include <utility>

namespace calyndra::batch {

namespace {

// splitmix64's finaliser: every bit of the input moves every bit of the output.
std::uint64_t mix(std::uint64_t x) {
    // Without this addition an input of 0 would come out as 0, since the shifts and
    // multiplications below leave zero unchanged.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::string counted(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Leaves the result's figures untouched until the record has passed its finite check. What it
// throws before or after that is turned into the group's error by fitGroup.
void fitChain(GroupResult& result, data::SurveySeries series, const BatchOptions& options) {
    // A copy, because the options are shared by all groups running at the same time while the seed
    // differs for each.
    csm::ChainFitOptions fitOptions = options.chain;
    fitOptions.reportsProgress = false;
    if (fitOptions.global) {
        fitOptions.global->seed = result.seed;
        fitOptions.global->parallel = false;
    }
    csm::ChainBoundsOptions bounds = options.bounds;
    // The periods and the dimension are read before the series is moved into the problem. The same
    // bounds go to the problem and later to the extrapolation, so both work over the same periods.
    bounds.periods = periodsOf(series, options);
    bounds.reportsProgress = false;
    const auto K = static_cast<std::uint32_t>(series.dimension());
    csm::ChainProblem problem(std::move(series), fitOptions, std::span<const csm::ChainBoundsOptions>(&bounds, 1));
    csm::ChainFit fit = csm::fitChain(std::move(problem));
    csm::ChainResult record = csm::chainResult(fit, csm::extrapolateChain(fit, bounds));
    csm::requireFiniteResult(record);

    const csm::InformationCriteria criteria =
        csm::informationCriteria(record.fitError, K, fitOptions.memory, fit.series().nbrSurveys.sum());
    result.fitError = record.fitError;
    result.aic = criteria.aic;
    result.parameters = static_cast<std::uint32_t>(criteria.parameters);
    if (std::optional<std::string> warning = csm::identificationWarning(fit.series(), K, fitOptions.memory)) {
        result.warnings.push_back(std::move(*warning));
    }
    // Taken from the fit, since the argument was moved from above.
    result.series = fit.series();
    result.chain = std::move(record);
}

// Follows the same steps as fitChain, but has to lay out the prediction times itself. They are
// whole years from the truncated first one: times from 2001.5 to 2005.2 with 2 years ahead make 7
// periods, 2001 to 2007.
void fitRegression(GroupResult& result, data::SurveySeries series, const BatchOptions& options) {
    mlr::RegressionPredictionOptions prediction;
    const std::uint64_t periods = periodsOf(series, options);
    const double first = std::trunc(series.times.minCoeff());
    prediction.times = Eigen::VectorXd::LinSpaced(static_cast<Eigen::Index>(periods), first,
                                                  first + static_cast<double>(periods) - 1.0);
    prediction.confLevel = options.confLevel;
    const mlr::RegressionFit fit =
        mlr::fitRegression(std::move(series), std::span<const mlr::RegressionPredictionOptions>(&prediction, 1));
    mlr::RegressionResult record = mlr::regressionResult(fit, mlr::predictRegression(fit, prediction));
    mlr::requireFiniteResult(record);

    result.fitError = record.fitError;
    // Two parameters for each category but one: 3 categories give 4, which adds 8 to twice the fit
    // error in the AIC.
    result.parameters = 2 * (record.categories - 1);
    result.aic = 2.0 * record.fitError + 2.0 * result.parameters;
    const mlr::Stationarity stationarity = fit.stationarity();
    // Written as a negation so that a NaN decrease, which fails every comparison, also brings the
    // warning.
    if (!(stationarity.newtonDecrease <= mlr::kStationaryDecrease)) {
        result.warnings.push_back("the fit is not at a stationary point: a Newton step would lower the fit error by " +
                                  numerics::formatMessage("%.3g", stationarity.newtonDecrease));
    }
    result.series = fit.series();
    result.regression = std::move(record);
}

// The most of these groups that may fit side by side within the working memory.
unsigned threadsWithinBudget(const std::vector<Group>& groups, const BatchOptions& options) {
    const unsigned threads = numerics::workerThreads();
    // Only chain fits are held to the memory budget; a regression may use every worker thread.
    if (options.model != Model::Chain) {
        return threads;
    }
    unsigned allowed = threads;
    for (const Group& group : groups) {
        // An empty series has to be passed over here, because yearSpan takes the minimum and
        // maximum of its times.
        if (group.rows.error || group.rows.series.periods() == 0) {
            continue;
        }
        const data::SurveySeries& series = group.rows.series;
        // Capped before the narrowing, so that a huge dimension cannot wrap round to a small one
        // and pass for a cheap group.
        const auto K = static_cast<std::uint32_t>(std::min<std::uint64_t>(series.dimension(), UINT32_MAX));
        const double span = yearSpan(series);
        if (K < 2 || !(span >= 1.0 && span <= data::kMaxYearSpan)) {
            continue;  // refused by the fit before it allocates
        }
        try {
            const csm::StateSpace states(K, options.chain.memory);
            // The most demanding group decides for the whole round, as it may run beside any of
            // the others: with 8 threads and groups that allow 8, 3 and 6, the round runs 3 at a
            // time.
            allowed = std::min(allowed, csm::parallelFitsWithinBudget(states, static_cast<std::uint32_t>(span),
                                                                      periodsOf(series, options), threads));
        } catch (const std::exception&) {
            // A state space beyond the caps: the group's fit refuses it.
        }
    }
    // At least one thread, so that the round goes ahead even when the budget has no room.
    return std::max(allowed, 1u);
}

}  // namespace

// Counts calendar years, not elapsed time: 2001.5 to 2005.2 gives 2005 - 2001 + 1 = 5. The series
// must hold at least one time.
double yearSpan(const data::SurveySeries& series) {
    return std::trunc(series.times.maxCoeff()) - std::trunc(series.times.minCoeff()) + 1.0;
}

// A set `periods` wins and `ahead` then plays no part. Otherwise the span is clamped before it is
// converted to an integer: a span of 5 with 3 years ahead gives 8.
std::uint64_t periodsOf(const data::SurveySeries& series, const BatchOptions& options) {
    if (options.periods) {
        return *options.periods;
    }
    return static_cast<std::uint64_t>(std::clamp(yearSpan(series), 1.0, data::kMaxYearSpan)) + options.ahead;
}

// Moves each group out, so the source can be gone through only once; after the last group every
// further call returns nothing.
std::optional<Group> VectorGroupSource::next() {
    if (next_ >= groups_.size()) {
        return std::nullopt;
    }
    return std::move(groups_[next_++]);
}

// Looks only at the chosen model's options, so chain bounds that would be refused do not stop a
// regression run.
void BatchOptions::check() const {
    if (model == Model::Chain) {
        chain.check();
        bounds.check();
    } else {
        numerics::requireConfidenceLevel(confLevel);
    }
}

std::uint64_t groupHash(const GroupKey& key) {
    // FNV-1a over each value's length and bytes.
    std::uint64_t h = 0xCBF29CE484222325ull;
    const auto add = [&h](unsigned char byte) {
        h ^= byte;
        h *= 0x100000001B3ull;
    };
    for (const std::string& value : key) {
        std::uint64_t length = value.size();
        // The length goes in lowest byte first by shifting, which keeps the hash independent of
        // the machine's byte order. A length of 2 adds the byte 2 and then seven zero bytes.
        for (int b = 0; b < 8; ++b, length >>= 8) {
            add(static_cast<unsigned char>(length & 0xFF));
        }
        for (const char c : value) {
            add(static_cast<unsigned char>(c));
        }
    }
    return h;
}

// Mixing again after the two are combined keeps neighbouring run seeds, such as 1 and 2, from
// giving neighbouring group seeds.
std::uint64_t groupSeed(std::uint64_t runSeed, const GroupKey& key) { return mix(runSeed ^ mix(groupHash(key))); }

// Parts count from 1 and remainders from 0, so with 3 parts a remainder of 0 belongs to part 1 and
// 2 to part 3. With `parts` at 0 the test stops before the division, and a `part` of 0 wraps to a
// value no remainder reaches, so both give false.
bool inPart(const GroupKey& key, std::uint64_t part, std::uint64_t parts) {
    return parts > 0 && mix(groupHash(key)) % parts == part - 1;
}

// What is known without a fit is filled in first, so that a result with an error still carries its
// key, line, seed, categories and row warnings.
GroupResult fitGroup(Group group, const BatchOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    GroupResult result;
    result.key = std::move(group.key);
    result.line = group.line;
    result.seed = groupSeed(options.seed, result.key);
    result.categories = std::move(group.rows.categories);
    result.warnings = std::move(group.rows.warnings);
    // The counter belongs to the thread and carries over from earlier groups, so only the
    // difference across this fit is the group's own.
    const std::uint64_t capsBefore = numerics::evaluationCapsReachedOnThisThread();
    try {
        if (group.rows.error) {
            result.error = std::move(group.rows.error);
        } else if (options.model == Model::Chain) {
            fitChain(result, std::move(group.rows.series), options);
        } else {
            fitRegression(result, std::move(group.rows.series), options);
        }
    } catch (const numerics::CancelledError&) {
        // Passed on so that a cancellation ends the run instead of being recorded as one group's
        // error.
        throw;
    } catch (const std::bad_alloc&) {
        // Has to come before the std::exception handler, which would otherwise report it as an
        // internal error.
        result.error = "Not enough memory for this group's fit";
    } catch (const std::runtime_error& e) {
        // A runtime error's text is shown as it stands; other standard exceptions, such as logic
        // errors, get the "Internal error" prefix below.
        result.error = e.what();
    } catch (const std::exception& e) {
        result.error = std::string("Internal error: ") + e.what();
    }
    // The regression's runs that stop at the cap are finished by Newton steps, and its
    // stationarity says what is left; the chain's are taken as they end.
    if (const std::uint64_t caps = numerics::evaluationCapsReachedOnThisThread() - capsBefore;
        caps > 0 && options.model == Model::Chain) {
        result.warnings.push_back(counted(caps, "optimizer run", "optimizer runs") + " stopped at the cap of " +
                                  std::to_string(numerics::kMaxEvaluations) + " evaluations");
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

BatchSummary runBatch(GroupSource& source, const BatchOptions& options, const std::function<void(GroupResult)>& sink,
                      const std::function<void(std::uint64_t)>& progress) {
    options.check();
    BatchSummary summary;
    // With 8 workers a round holds 32 groups. The floor of 1 matters because a capacity of 0 would
    // read nothing and end the run at once.
    const std::size_t capacity = std::max<std::size_t>(numerics::workerThreads(), 1) * kGroupsPerThread;
    std::exception_ptr sourceError;
    while (!summary.cancelled && !sourceError) {
        std::vector<Group> groups;
        try {
            while (groups.size() < capacity) {
                std::optional<Group> group = source.next();
                if (!group) {
                    break;
                }
                groups.push_back(std::move(*group));
            }
        } catch (...) {
            // Kept rather than thrown, so that the groups read before the failure are still fitted
            // and handed out; the outer loop then stops and the error is rethrown at the end.
            sourceError = std::current_exception();
        }
        if (groups.empty()) {
            break;
        }
        // Sized up front so that each worker writes only its own slot and needs no lock. A slot
        // still empty after the round marks a group that did not complete.
        std::vector<std::optional<GroupResult>> results(groups.size());
        std::atomic<bool> cancelled = false;
        const unsigned threads = threadsWithinBudget(groups, options);
        // Fixed for the round, as summary.groups moves only during the hand-out: after a round of
        // 32, the next round's first completion is reported as 33.
        const std::uint64_t doneBefore = summary.groups;
        try {
            numerics::parallelFor(
                groups.size(),
                [&](std::size_t i) {
                    try {
                        results[i] = fitGroup(std::move(groups[i]), options);
                    } catch (const numerics::CancelledError&) {
                        cancelled = true;
                    }
                },
                [&](std::size_t done) {
                    if (progress) {
                        progress(doneBefore + done);
                    }
                },
                threads);
        } catch (const numerics::CancelledError&) {
            cancelled = true;
        }
        // The poll also catches a cancellation that no fit ran into, which would otherwise let
        // another round start.
        summary.cancelled = cancelled || numerics::pollCancellation();
        for (std::optional<GroupResult>& result : results) {
            if (result) {
                ++summary.groups;
                if (!result->ok()) {
                    ++summary.failed;
                }
                sink(std::move(*result));
            }
        }
    }
    // A cancellation takes precedence: the caller then gets the summary and the source's error is
    // dropped.
    if (sourceError && !summary.cancelled) {
        std::rethrow_exception(sourceError);
    }
    return summary;
}

}  // namespace calyndra::batch
