// calyndra csm examples/housing_tenure.csv --check-bounds 200, without the fit and report
// that come before it: 200 series drawn from the fitted chain with the file's years and
// survey counts, each refitted as the command fits (the global fit of 20 starts with its
// default bounds), on 2 worker threads. The target is 30 s.
#include "commands/bounds_check.hpp"
#include "input/csv_reader.hpp"
#include "input/observations.hpp"
#include "report/result_layout.hpp"

#include "addin/csm_function.hpp"
#include "numerics/parallel_for.hpp"

#include <benchmark/benchmark.h>
#include <boost/log/core.hpp>

namespace {

using namespace calyndra;

void BM_CheckBoundsHousing(benchmark::State& state) {
    boost::log::core::get()->set_logging_enabled(false);
    numerics::setWorkerThreads(2);
    const std::string path = CALYNDRA_EXAMPLES_DIR "/housing_tenure.csv";
    const cli::ObservationTable data = cli::readObservations(cli::parseCsv(cli::readTextFile(path), path), path);
    const double periods = data.times.back() - data.times.front() + 1;
    const platform::XlfOper starts = platform::XlfOper::number(20);
    csm::ChainResult record;
    addin::csmWorksheetCall(cli::timesArgument(data), cli::sharesArgument(data), cli::surveysArgument(data),
                            platform::XlfOper::number(periods), platform::XlfOper(), platform::XlfOper(),
                            platform::XlfOper(), platform::XlfOper(), &starts, csm::kDefaultGlobalSeed, &record);
    const cli::CsmResult fit = cli::csmResultOf(record);
    cli::CsmSettings settings;
    settings.global.emplace();
    settings.seed = 42;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cli::checkBounds(data, settings, fit, 20, static_cast<std::uint64_t>(state.range(0))));
    }
    numerics::setWorkerThreads(0);
}

BENCHMARK(BM_CheckBoundsHousing)->ArgName("series")->Arg(200)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
