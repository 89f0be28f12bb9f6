// The batch runner: one model fitted to many series (groups), each on its own, side by side
// on the worker threads, with results handed back in the groups' order as they complete.
// The front ends of many series (the command line's `--by`, the Python module's fit_many)
// read their groups (group_series.hpp) into a GroupSource and lay out the GroupResults.
//
//   batch::BatchOptions options;
//   options.model = batch::Model::Chain;
//   options.chain.global.emplace();               // the global fit, 20 starts
//   options.ahead = 5;                            // five years past each group's last
//   batch::runBatch(source, options, [&](batch::GroupResult result) { write(result); });
//
// What a group's numbers depend on: its own series and the options, and nothing else. Its
// global fit's random starts come from groupSeed(options.seed, key), so neither the thread
// count, nor the order of the groups, nor which other groups run beside it changes them; a
// single-series fit of the same series with that seed (csm::ChainFitOptions::global->seed,
// the command line's --seed) gives the same numbers, bit for bit. Each group runs the
// typed model API (csm/chain_model.hpp, mlr/regression_model.hpp) exactly as the command
// line's single-series commands do.
//
// A group that cannot be fitted (its rows, its series or its fit refused, a fit that fails)
// becomes a result with its error; the run goes on. A cancellation through the call monitor
// (numerics::checkpoint) ends the run: the groups complete by then are handed out, the
// others not, and runBatch returns with `cancelled` set.
//
// Memory: the runner holds at most a few groups per thread at a time (kGroupsPerThread),
// and runs no more of them side by side than the working memory allows for the largest
// (csm::parallelFitsWithinBudget), so that a file of any number of groups runs in the
// memory of its largest groups.
#pragma once

#include "batch/group_series.hpp"
#include "csm/chain_model.hpp"
#include "mlr/regression_model.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace calyndra::batch {

// One group as its source hands it over: the key, where it starts in its source (a line,
// for messages; 0 where there are none) and its series or the error its rows made.
struct Group {
    GroupKey key;
    std::uint64_t line = 0;
    GroupSeriesBuilder::Built rows;
};

// Where the groups come from, one at a time, in their order. next() may throw for what ends
// the whole run (an unreadable source); the runner lets it pass after handing out the groups
// complete by then.
class GroupSource {
public:
    virtual ~GroupSource() = default;
    virtual std::optional<Group> next() = 0;
};

// A GroupSource over groups held in memory, for front ends that have them all.
class VectorGroupSource : public GroupSource {
public:
    explicit VectorGroupSource(std::vector<Group> groups) : groups_(std::move(groups)) {}
    std::optional<Group> next() override;

private:
    std::vector<Group> groups_;
    std::size_t next_ = 0;
};

enum class Model : std::uint8_t { Chain, Regression };

struct BatchOptions {
    Model model = Model::Chain;
    // The chain's fit: with `global` set, its seed is replaced by each group's groupSeed, and
    // its starts run in order (GlobalFitOptions::parallel off; the groups are what runs side
    // by side, and the starts' order gives the same result). reportsProgress is turned off:
    // the runner reports the groups done.
    csm::ChainFitOptions chain;
    // The chain's bounds; `periods` is set for each group from the years below.
    csm::ChainBoundsOptions bounds;
    // The years each group is extrapolated over: with `periods` set, that many from its first
    // observed year (the command line's --extrap); else its observed years and `ahead` more
    // after the last (--ahead). The regression predicts at the same whole years.
    std::optional<std::uint64_t> periods;
    std::uint64_t ahead = 0;
    double confLevel = numerics::kDefaultConfidenceLevel;  // the regression's bounds
    // The run's seed, from which every group's own comes (groupSeed).
    std::uint64_t seed = csm::kDefaultGlobalSeed;

    // Throws what the model's options refuse (ChainFitOptions::check, ChainBoundsOptions::check,
    // the regression's level), before any group is read.
    void check() const;
};

// The whole years a series spans, its first and last observed years included (times
// truncated, as the fits read them); at least 1 for increasing times.
double yearSpan(const data::SurveySeries& series);

// The periods a group is extrapolated over: BatchOptions::periods, or the group's span
// (within data::kMaxYearSpan) and `ahead` more.
std::uint64_t periodsOf(const data::SurveySeries& series, const BatchOptions& options);

// The seed of a group's random starts: a hash of the run's seed and of the key's values
// (with their lengths, so that ("ab", "c") and ("a", "bc") differ), the same on any machine.
std::uint64_t groupSeed(std::uint64_t runSeed, const GroupKey& key);

// A hash of the key alone, the same on any machine: what splits a run into disjoint parts
// (inPart).
std::uint64_t groupHash(const GroupKey& key);

// Whether the group with this key belongs to part `part` (1 to `parts`) of a run split in
// `parts`: each key is in exactly one part.
bool inPart(const GroupKey& key, std::uint64_t part, std::uint64_t parts);

// What one group came to.
struct GroupResult {
    GroupKey key;
    std::uint64_t line = 0;
    std::uint64_t seed = 0;                           // groupSeed of the key
    std::vector<std::string> categories;              // K names, the rows of the records' shares
    data::SurveySeries series;                        // as fitted (empty when the rows made none)
    std::optional<csm::ChainResult> chain;            // Model::Chain, on success
    std::optional<mlr::RegressionResult> regression;  // Model::Regression, on success
    // The fit's figures, on success.
    double fitError = 0.0;
    double aic = 0.0;
    std::uint32_t parameters = 0;  // the free parameters AIC counts
    // What the user should know that does not stop the fit: the rows' warnings; too few
    // observed years to pin the chain down; runs of the chain's optimizer that stopped at
    // their evaluation cap (its bootstrap's replicates included: they run on the group's
    // thread); a regression that is not at a stationary point.
    std::vector<std::string> warnings;
    std::optional<std::string> error;  // set: no fit (the records are empty)
    double seconds = 0.0;              // the group's time from its series to its record

    bool ok() const { return !error.has_value(); }
};

struct BatchSummary {
    std::uint64_t groups = 0;  // handed out
    std::uint64_t failed = 0;  // of them, with an error
    bool cancelled = false;    // the run was cancelled: groups after those handed out are not
};

// Groups a thread holds at most, waiting or running: enough to keep the threads busy while
// the slowest group of a round finishes.
inline constexpr std::size_t kGroupsPerThread = 4;

// Fits every group of `source` and hands each result to `sink`, in the source's order, on
// the calling thread. `progress(done)` is called on the calling thread as groups complete.
// Throws what options.check() refuses before reading the source, and what the source or the
// sink throw (after the groups complete by then have been handed out).
BatchSummary runBatch(GroupSource& source, const BatchOptions& options, const std::function<void(GroupResult)>& sink,
                      const std::function<void(std::uint64_t done)>& progress = {});

// One group fitted as runBatch fits it, on the calling thread.
GroupResult fitGroup(Group group, const BatchOptions& options);

}  // namespace calyndra::batch
