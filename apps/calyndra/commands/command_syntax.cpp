/*
 * Describes the command line of each subcommand as data: its operands, options, help texts and
 * exit statuses. Each public function builds a fresh CommandSyntax and returns it by value, and a
 * command hands that to the parser, as runCalibrate does with parseCommand. Options that several
 * commands share come from small builders, so their wording stays the same; csm and mlr are
 * assembled by one common function, while compare picks the shared pieces it needs. The option
 * names must match the strings the commands look up.
 */
#include "commands/command_syntax.hpp"

#include "report/output_format.hpp"
#include "run/fit_budget.hpp"

#include "numerics/confidence_level.hpp"

#include <string>
#include <utility>
#include <vector>

namespace calyndra::cli {

namespace {

// Goes into the help of csm and mlr, and compare sends its readers to csm's. The last line has no
// line break because modelSyntax puts the blank line after it.
constexpr const char* kDataFormat =
    "DATA.csv starts with a header line time,<category names>[,surveys]: the first column\n"
    "holds the observation times, the column named \"surveys\", \"survey\", \"nbrSurveys\" or\n"
    "\"n\" in any case (anywhere after the first) the number of surveys behind each line (1\n"
    "each without it), and every other column the shares of one category. Then one line of\n"
    "numbers per observation. Lines that start with '#' are comments; quoting follows RFC\n"
    "4180. Fields may also be separated by ';' or tabs, as the header line shows, and then\n"
    "a comma in a number is its decimal mark (0,563); --sep and --decimal say otherwise.\n"
    "Text is read as UTF-8, or as Windows-1252 (with a warning) where it is not UTF-8;\n"
    "UTF-16 is refused. At most 64 MiB.";

// Written as a fragment without a final full stop, since modelSyntax continues it with a semicolon
// and the --by case. compareSyntax puts "each " in front, which gives "each FILE is written only
// when the run succeeds".
constexpr const char* kFilesNote =
    "FILE is written only when the run succeeds, and replaced only when\n"
    "complete; a device or FIFO, the data file or another output is refused;\n"
    "'-' is standard output, and the report then goes to standard error";
// The study reads no data file and writes one file.
constexpr const char* kStudyFileNote =
    "FILE is written only when the run succeeds, and replaced only when\n"
    "complete; a device or FIFO is refused;\n"
    "'-' is standard output, and the report then goes to standard error";

// The default is printed from the numerics constant, so the help follows when the constant
// changes.
KnownOption confOption() {
    return {.name = "--conf",
            .argument = "C",
            .help = "confidence level of the bounds, in (0, 1) (default " +
                    shortestNumber(numerics::kDefaultConfidenceLevel) + ")"};
}

// csm, mlr and compare read the same data files.
KnownOption separatorOption() {
    // The doubled backslash prints as \t, the two characters a user can type where a real tab is
    // awkward to enter.
    return {.name = "--sep",
            .argument = "CHAR",
            .help =
                "the separator of the fields: ',', ';' or tab (a tab itself or \\t too);\n"
                "default: the one the header line holds most of"};
}

// The default mark hangs on the separator. In a file split by ';' the field 0,563 is a number,
// whereas in a file split by commas the same text would be two fields, so there the mark is a
// point.
KnownOption decimalMarkOption() {
    return {.name = "--decimal",
            .argument = "CHAR",
            .help =
                "the decimal mark of numbers: '.' or ','; default ',' with fields\n"
                "separated by ';' or tabs, else '.'"};
}

// What --budget does to a command's fits, with its default.
KnownOption budgetOption(const std::string& what, const std::string& none) {
    // The two texts are fragments of one sentence. With the arguments from compareSyntax it reads
    // "skip ... together (default N); none runs every model", where none is a value the user may
    // give instead of seconds.
    return {.name = "--budget",
            .argument = "SECONDS",
            .help = what + " (default " + shortestNumber(kDefaultBudgetSeconds) + "); none " + none};
}

// Besides the layouts, this text makes promises that the batch code has to keep: a group's seed
// follows from the run's seed and its key, and one bad group does not stop the others. A change to
// either has to be made here too.
constexpr const char* kGroupsFormat =
    "Many series: with --by, DATA.csv holds one series per group, named by the key columns\n"
    "--by lists, and each group is fitted on its own, side by side on the cores. Long form:\n"
    "one line per group, time and category, with columns such as region,year,category,share,\n"
    "surveys; wide form: the layout above plus the key columns. The time, category, share and\n"
    "surveys columns are found by their usual names (year, category, share, count, surveys,\n"
    "...) or named with --time, --category, --share and --surveys; counts instead of shares\n"
    "(a column named count, or --counts) make each year's shares and its surveys. A group's\n"
    "lines must be together (sort the file by the key columns); a category missing in one of\n"
    "a group's years is that group's error. A group that cannot be fitted is a row with its\n"
    "error; the run goes on. Each group's random starts come from the run's --seed and its\n"
    "key (the summary's seed column): a single-series run on the group's data with --seed\n"
    "set to it gives the same numbers. Ctrl-C puts the groups complete in place, and\n"
    "--resume skips the groups the --summary file already holds.";

// The columns of a file of many series (--by), the same for every command that reads one.
void addGroupColumnOptions(std::vector<KnownOption>& options) {
    // This option turns one series into many; the help of the rest of this list says "with --by".
    // The entries are appended, so whatever the command listed before them stays in front.
    options.push_back({.name = "--by",
                       .argument = "COL[,COL...]",
                       .help = "fit one series per group of these key columns (see Many series)"});
    options.push_back({.name = "--time", .argument = "COL", .help = "with --by: the column of the times"});
    // Needed in the long form alone, since the wide form names its categories in the header line.
    options.push_back(
        {.name = "--category", .argument = "COL", .help = "with --by: the column of the categories (long form)"});
    // Serves for two kinds of value. With --counts, a year with 30, 50 and 20 respondents gives
    // the shares 0.3, 0.5 and 0.2 and a survey count of 100.
    options.push_back({.name = "--share",
                       .argument = "COL",
                       .help = "with --by: the column of the shares, or of the counts with --counts\n(long form)"});
    options.push_back({.name = "--surveys", .argument = "COL", .help = "with --by: the column of the survey counts"});
    // Has no argument, so it is a plain switch; which column holds the values is still up to
    // --share or the usual names.
    options.push_back(
        {.name = "--counts", .help = "with --by: the values are respondents' counts; a year's surveys are\ntheir sum"});
}

// The options of many series (--by), the same for csm and mlr.
void addGroupOptions(std::vector<KnownOption>& options) {
    // The column options come first because compare takes them as well, through the same function.
    // What follows concerns the fits and files of csm and mlr.
    addGroupColumnOptions(options);
    // This file is also the record that --resume reads, so a run meant to be continued needs it
    // from the start.
    options.push_back({.name = "--summary",
                       .argument = "FILE",
                       .help = "with --by: write one line per group (fit error, AIC, starts, KKT\n"
                               "residual, warnings, error, seconds) to FILE, as CSV"});
    options.push_back(
        {.name = "--plot-dir", .argument = "DIR", .help = "with --by: draw each group's fit into DIR, one SVG each"});
    // A switch without a file of its own: the groups to skip are found in the file named by
    // --summary. The old lines are kept ahead of the new ones, so both files read as one run.
    options.push_back({.name = "--resume",
                       .help = "with --by: skip the groups already in the --summary file, and keep\n"
                               "its lines and the --csv file's ahead of the new ones"});
    // The count does not enter the random starts, which come from the run's seed and the group's
    // key.
    options.push_back({.name = "--threads",
                       .argument = "N",
                       .help = "with --by: fit at most N groups side by side (default: one per core)"});
    // Parts count from 1, so runs with 1/3, 2/3 and 3/3 together cover the file. Choosing by a
    // hash of the key rather than by position keeps a group in its part when other groups are
    // added or removed.
    options.push_back({.name = "--part",
                       .argument = "I/N",
                       .help = "with --by: fit only part I of N, by a hash of the group's key; the N\n"
                               "parts are disjoint and together hold every group"});
}

// csm and mlr read the same data file and write the same files beside their reports.
CommandSyntax modelSyntax(const std::string& name, const std::string& description, std::vector<KnownOption> options) {
    // The list arrives by value with the model's own options in it, and the shared ones are
    // appended, so the model's come first.
    options.push_back({.name = "--percent", .help = "the shares are percentages (56.3 for 0.563)"});
    options.push_back(separatorOption());
    options.push_back(decimalMarkOption());
    // The option covers two layouts: the returned array for a single series, and a tidy table with
    // the key columns for many.
    options.push_back({.name = "--csv",
                       .argument = "FILE",
                       .help = "also write the array the function returns to FILE, as CSV; with --by,\n"
                               "the tidy table of every group (keys, year, category, observed,\n"
                               "share, lower, upper, kind)"});
    // The synopsis shows FILE.svg to make the format plain, while the option's own entry keeps the
    // shorter FILE.
    options.push_back({.name = "--plot",
                       .argument = "FILE",
                       .help = "also draw observations, fit, extrapolation and bounds as SVG",
                       .synopsisArgument = "FILE.svg"});
    // Comes last, so the options for many series stand together after those for one.
    addGroupOptions(options);
    // The name is woven into the refusal, so csm gives "csm: needs one data file; see 'calyndra
    // csm --help'". The options are moved into the result and must not be used after this point.
    return {.name = name,
            .operands = "DATA.csv",
            .operandsRefusal = name + ": needs one data file; see 'calyndra " + name + " --help'",
            .options = std::move(options),
            .description = description + "\n\n" + kDataFormat + "\n\n" + kGroupsFormat,
            .optionsNote =
                std::string(kFilesNote) + ";\nwith --by, Ctrl-C writes them too, with the groups complete by then",
            .verboseHelp =
                "log every record on standard error; without it only warnings,\n"
                "and the optimizer's runs are counted by how they ended and\n"
                "summed up in a few lines at the end",
            .exitStatus =
                "Exit status: 0 done; 1 the function returned an error text (printed), or with --by\n"
                "no group could be fitted; 2 the command could not run (bad file or option); 130\n"
                "interrupted (Ctrl-C)."};
}

}  // namespace

CommandSyntax evalSyntax() {
    // Status 1 is kept for an error text the function itself returned, which is still printed as
    // the result. A bad file, formula or option is status 2.
    return {
        .name = "eval",
        .operands = "SHEET.csv FORMULA",
        .operandsRefusal = "eval: needs a sheet file and a formula; see 'calyndra eval --help'",
        .options = {{.name = "--format",
                     .choices = {{"csv", "CSV, numbers in full (round-trip) precision (default)"},
                                 {"table", "aligned columns, numbers rounded to 6 significant digits"},
                                 {"json", "an array of rows"}}}},
        .description =
            "Evaluates one worksheet formula, such as '=vantorelCSM(A2:A16,B2:D16,E2:E16,10)',\n"
            "against a CSV file taken as a sheet, and prints the array the function returns.\n"
            "\n"
            "The sheet is the file as a spreadsheet opens it: every line is a row, blank lines and\n"
            "comment lines ('#') included, so A1 is the first field of the first line (in the\n"
            "examples, a comment: their header is row 2). A field that reads wholly as a number\n"
            "is a number, TRUE/FALSE a logical, #N/A, #VALUE! etc. an error value, an empty field\n"
            "an empty cell, anything else text; short lines end in empty cells.\n"
            "\n"
            "The formula calls vantorelCSM or vantorelMLR (any letter case, '=' optional) with\n"
            "cells (B7, $B$7) or ranges (A2:A16), numbers, TRUE/FALSE, \"texts\", error values,\n"
            "array constants ({2030,2035}) or omitted arguments (,,). A range holds at most\n"
            "1048576 cells; cells beyond the data are empty, as in a spreadsheet. The CSV file\n"
            "is the only sheet, so references name no sheet (A2, not Sheet1!A2). The file may\n"
            "hold at most 64 MiB, and the sheet with the values of the formula's ranges may take\n"
            "at most 512 MiB of memory.",
        .verboseHelp = "log every record on standard error, not only warnings",
        .exitStatus =
            "Exit status: 0 done; 1 the function returned an error text (printed as the result);\n"
            "2 the command could not run (bad file, formula or option); 130 interrupted (Ctrl-C).",
    };
}

// The options of a single-chain fit, to which modelSyntax adds the file and group options. Pairs
// that exclude each other, such as --extrap and --ahead, are merely described here;
// refuseExtrapWithAhead does the refusing.
CommandSyntax csmSyntax() {
    // Defaults such as 20 starts and seed 42 are typed into these texts, unlike the confidence
    // level, so a new default has to be entered here by hand. The limit of 10000 for
    // --check-bounds likewise repeats kMaxCheckSeries. With the default of 20 starts, one is the
    // staged fit and 19 are random. The values of --bounds are listed as choices, which lets the
    // parser check them before boundsOption reads them.
    return modelSyntax("csm",
                       "Fits the cross-sectional Markov model to the observations and reports the fitted\n"
                       "chain and the shares by year, from the first observation year on, with confidence\n"
                       "bounds. Observation times are read as whole years; gap years are fine.\n"
                       "\n"
                       "The fit is global (vantorelCSMGlobal): the staged fit of vantorelCSM and random starts\n"
                       "are each taken to an optimum and the best is kept; the report says how many starts\n"
                       "reached it. --starts 1 is the staged fit alone, exactly vantorelCSM.",
                       {{.name = "--extrap",
                         .argument = "T",
                         .help = "years to report from the first observation year\n"
                                 "(default: through the last observation year)"},
                        {.name = "--ahead",
                         .argument = "N",
                         .help = "years to report after the last observation year, beside\n"
                                 "those observed (instead of --extrap)"},
                        confOption(),
                        {.name = "--memory", .argument = "M", .help = "memory length of the chain (default 0)"},
                        {.name = "--bootstrap",
                         .argument = "N",
                         .help = "bootstrap iterations for the bounds; 0 for analytic (default 0)"},
                        {.name = "--no-mma",
                         .help = "start from the model's guessed matrix instead of the Method of\n"
                                 "Moving Asymptotes"},
                        {.name = "--starts",
                         .argument = "N",
                         .help = "starts of the global fit, 1 to 1000: the staged fit and N - 1\n"
                                 "random ones (default 20); 1 for the staged fit alone"},
                        {.name = "--seed",
                         .argument = "S",
                         .help = "seed of the random starts, a whole number from 0 (default 42, as\n"
                                 "the worksheet); the same seed gives the same fit"},
                        {.name = "--bounds",
                         .choices = {{"profile",
                                      "the global fit's bounds without a bootstrap by profile likelihood,\n"
                                      "which keep their level (default)"},
                                     {"delta",
                                      "by the delta method with the parameters at a bound held: several\n"
                                      "times faster, and narrower ahead than their level promises"}}},
                        budgetOption("warn before the fit when it is estimated to take longer than\nSECONDS",
                                     "for no warning;\nthe fit runs either way"),
                        {.name = "--check-bounds",
                         .argument = "N",
                         .help = "check the bounds on data like these: draw N series (1 to 10000)\n"
                                 "from the fitted chain with the same years and survey counts,\n"
                                 "refit each as above and report how often the bounds held the\n"
                                 "fitted path, in the fitted years and 1 to 10 years ahead"}});
}

// Shares its data, file and group options with csm through modelSyntax and has no random starts or
// budget of its own.
CommandSyntax mlrSyntax() {
    // --ahead differs from the csm option of the same name: it applies with --by alone and
    // defaults to 0, because groups may end in different years and one list of times in --at would
    // not suit them.
    return modelSyntax(
        "mlr",
        "Fits the multinomial logistic regression (vantorelMLR) of the shares on time and\n"
        "reports its coefficients and the predicted shares, with confidence bounds, at the\n"
        "times asked.",
        {{.name = "--at", .argument = "T1,T2,...", .help = "times to predict, e.g. 2030,2035 (default: none)"},
         {.name = "--ahead",
          .argument = "N",
          .help = "with --by: predict each group at its observed years and N more\n(default 0)"},
         confOption()});
}

// Built without modelSyntax, because its --csv and --plot hold other things than those of csm and
// mlr and it takes no --percent. The shared option builders still keep the separator, decimal
// mark, level and budget entries alike.
CommandSyntax compareSyntax() {
    // Kept in a local variable because the group options and their description are added below.
    // The split of the series follows from two options: with 20 observations, the default holdout
    // of 3 and the default smallest training set of half the series, the first origin trains on 10
    // observations and the last on 17. A model that misses predictions at some origin is left
    // unranked, and status 1 means that this happened to each model.
    CommandSyntax syntax{
        .name = "compare",
        .operands = "DATA.csv",
        .operandsRefusal = "compare: needs one data file; see 'calyndra compare --help'",
        .options = {{.name = "--models",
                     .argument = "LIST",
                     .help = "models to compare, separated by commas (default csm0,csm1,mlr):\n"
                             "csm0 ... csm9  the Markov chain of that memory, global fit\n"
                             "csm0-staged ... csm9-staged  its staged fit alone, as vantorelCSM\n"
                             "mlr  the multinomial logistic regression, as vantorelMLR"},
                    {.name = "--holdout", .argument = "H", .help = "observations each origin predicts (default 3)"},
                    {.name = "--min-train",
                     .argument = "N",
                     .help = "the smallest training set, 3 observations or more (default: half\n"
                             "the series); the first origin trains on N observations, the last\n"
                             "on all but H"},
                    confOption(),
                    {.name = "--starts",
                     .argument = "N",
                     .help = "starts of each global fit, 1 to 1000 (default 20); 1 makes every\n"
                             "global fit the staged fit alone, as in 'calyndra csm'"},
                    {.name = "--seed",
                     .argument = "S",
                     .help = "seed of the global fits' random starts, a whole number from 0\n"
                             "(default 42); the same seed gives the same backtest"},
                    separatorOption(),
                    decimalMarkOption(),
                    budgetOption("skip (leave unranked) a Markov model whose fits are estimated to\n"
                                 "take longer than SECONDS together",
                                 "runs every model"),
                    {.name = "--csv",
                     .argument = "FILE",
                     .help = "also write the ranking table as CSV, with the scores by horizon"},
                    {.name = "--predictions",
                     .argument = "FILE",
                     .help = "also write every prediction, with its bounds and the observed\n"
                             "share, as CSV"},
                    {.name = "--plot",
                     .argument = "FILE",
                     .help = "also draw the predicted against the observed shares, one panel per\n"
                             "model, as SVG",
                     .synopsisArgument = "FILE.svg"}},
        .description =
            "Which model extrapolates the series best, by a rolling-origin backtest: at each origin\n"
            "every model is fitted to the observations up to it and predicts the next H observations,\n"
            "and each prediction is scored against what was observed. The models are ranked by the\n"
            "survey-weighted divergence of the held-out observations from their predictions (the\n"
            "measure of the fit error), summed over origins and horizons; the report adds the mean\n"
            "absolute error in shares, how often the held-out shares fell inside the bounds against\n"
            "their level, and each model's fit to the whole series with its free parameters.\n"
            "\n"
            "DATA.csv is read as by 'calyndra csm' (see 'calyndra csm --help'); its times must\n"
            "increase from one observation to the next, and it needs two categories or more.",
        .optionsNote = std::string("each ") + kFilesNote,
        .verboseHelp =
            "log every record on standard error; without it only warnings, and\n"
            "the optimizer's runs are summed up in a few lines at the end",
        .exitStatus =
            "Exit status: 0 done; 1 no model gave predictions at every origin, so none is ranked;\n"
            "2 the command could not run (bad file or option, a series too short for the holdout);\n"
            "130 interrupted (Ctrl-C); with --by, 1 when no group could be compared.",
    };
    // Opens with a blank line because the description before it ends without a line break. The
    // many-series layout is left to csm's help, so the rules for key columns stand in one place.
    syntax.description +=
        "\n\nWith --by, DATA.csv holds many series as 'calyndra csm --help' describes under Many\n"
        "series; each group is backtested in turn, a line for each says its ranking, the\n"
        "last which model was best in how many groups, and --summary FILE has a line per\n"
        "group (its seed, best model, ranking, each model's divergence, error). The global\n"
        "fits' random starts come from --seed and the group's key, as for csm --by.";
    // Takes the column options alone. The groups are backtested in turn, so --threads has no place
    // here, and --resume and --plot-dir are not offered either.
    addGroupColumnOptions(syntax.options);
    // Has its own entry because the columns differ from those of csm: a line holds the best model,
    // the ranking and the divergences instead of one fit's figures.
    syntax.options.push_back(
        {.name = "--summary", .argument = "FILE", .help = "with --by: write one line per group, as CSV"});
    syntax.options.push_back(
        {.name = "--part", .argument = "I/N", .help = "with --by: compare only part I of N, as for csm --by"});
    return syntax;
}

// Names no operands and no options, so the refusal text is the answer to an argument given by
// mistake.
CommandSyntax functionsSyntax() {
    // The fields not named here keep their default values.
    return {.name = "functions",
            .operandsRefusal = "functions: takes no arguments",
            .description = "Lists the worksheet functions with their help texts and arguments, as registered."};
}

// The syntax that runCalibrate parses with. It describes a study on simulated series, so there is
// no operand for a data file and none of the shared reading options.
CommandSyntax calibrateSyntax() {
    // The defaults for series and replicates come from the constants runCalibrate falls back on,
    // so help and behaviour agree. The method names are typed out here, while runCalibrate checks
    // a name against studyMethods, so a renamed or new method needs its line changed too. That
    // --basins excludes three other options is enforced in runCalibrate, not by this table. Its
    // --seed shifts the scenarios' fixed seeds instead of replacing them, which is why 0 is the
    // default.
    return {
        .name = "calibrate",
        .operandsRefusal = "calibrate: takes options only; see 'calyndra calibrate --help'",
        .options = {{.name = "--series",
                     .argument = "N",
                     .help = "series drawn for each scenario (default " + std::to_string(kDefaultStudySeries) + ")"},
                    {.name = "--replicates",
                     .argument = "B",
                     .help = "bootstrap replicates of the methods that bootstrap, 2 to 1000\n(default " +
                             std::to_string(kDefaultStudyReplicates) + ")"},
                    {.name = "--scenarios",
                     .argument = "LIST",
                     .help = "scenarios to run, separated by commas (default all)"},
                    {.name = "--methods",
                     .argument = "LIST",
                     .help = "methods to run, separated by commas (default all):\n"
                             "staged-analytic   vantorelCSM without bootstrap\n"
                             "staged-bootstrap  vantorelCSM with a bootstrap\n"
                             "global-delta      the global fit's delta method\n"
                             "global-profile    the global fit's profile-likelihood bounds\n"
                             "global-profile-calibrated  the same, at rises calibrated\n"
                             "                  on parametric replicates\n"
                             "global-posterior  the global fit's posterior: central intervals\n"
                             "                  of its draws under a Jeffreys prior\n"
                             "global-bayes      the global fit with vantorelCSM's resampling\n"
                             "global-parametric the global fit with parametric resamples\n"
                             "                  (percentile and bias-corrected intervals)"},
                    {.name = "--seed",
                     .argument = "S",
                     .help = "added to every scenario's own seed (default 0); the same seed\n"
                             "gives the same table"},
                    {.name = "--csv",
                     .argument = "FILE",
                     .help = "also write every figure as CSV: one line per scenario, method,\n"
                             "level and horizon (0 the fitted years)"},
                    {.name = "--list", .help = "list the scenarios and stop"},
                    {.name = "--basins",
                     .help = "instead of the bounds: how far the fit started from the true\n"
                             "chain ends above the global fit, per scenario (no --methods,\n"
                             "--replicates or --csv)"}},
        .description =
            "The calibration study: draws series with multinomial survey noise from the known\n"
            "chains of a fixed grid, fits each as the worksheet functions do, and reports how\n"
            "often the 80%, 90% and 95% bounds held the true share path, in the fitted years and\n"
            "1 to 10 years after the last observation, with the bounds' mean width and the time\n"
            "per series. Each scenario has a fixed seed, so a run repeats exactly.",
        .optionsNote = kStudyFileNote,
        .verboseHelp = "log every record on standard error, not only warnings",
        .exitStatus =
            "Exit status: 0 done; 2 the command could not run (bad option, output that\ncannot be written); 130 "
            "interrupted.",
    };
}

}  // namespace calyndra::cli
