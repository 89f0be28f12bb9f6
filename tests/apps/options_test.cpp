// The help written from a command's option table: the synopsis broken before it passes 90
// columns, each option's help from column 18 (further right after a long option), its
// further lines, the note and --verbose indented to that column, and a choice per line.
#include "run/options.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace calyndra::cli {
namespace {

std::string helpOf(const CommandSyntax& syntax) {
    std::ostringstream out;
    writeHelp(out, syntax);
    return out.str();
}

TEST(HelpTest, LaysOutEveryKindOfOption) {
    const CommandSyntax syntax = {
        .name = "demo",
        .operands = "IN.csv",
        .options = {{.name = "--at", .argument = "T1,T2,...", .help = "times\none per comma"},
                    {.name = "--predictions", .argument = "FILE", .help = "every prediction"},
                    {.name = "--no-x", .help = "no x"},
                    {.name = "--format", .choices = {{"a", "the first"}, {"bb", "the second"}}},
                    {.name = "--plot", .argument = "FILE", .help = "a picture", .synopsisArgument = "FILE.svg"}},
        .description = "First paragraph.\n\nSecond paragraph.",
        .optionsNote = "FILE is replaced when complete",
        .verboseHelp = "more\nand more",
        .exitStatus = "Exit status: 0 done.",
    };
    // The first line of the synopsis is 90 characters exactly.
    EXPECT_EQ(helpOf(syntax),
              "usage: calyndra demo IN.csv [--at T1,T2,...] [--predictions FILE] [--no-x] [--format a|bb]\n"
              "                     [--plot FILE.svg]\n"
              "\n"
              "First paragraph.\n"
              "\n"
              "Second paragraph.\n"
              "\n"
              "  --at T1,T2,...  times\n"
              "                  one per comma\n"
              "  --predictions FILE  every prediction\n"
              "  --no-x          no x\n"
              "  --format a      the first\n"
              "  --format bb     the second\n"
              "  --plot FILE     a picture\n"
              "                  FILE is replaced when complete\n"
              "  -v, --verbose   more\n"
              "                  and more\n"
              "\n"
              "Exit status: 0 done.\n");
}

TEST(HelpTest, LeavesOutTheSectionsACommandDoesNotHave) {
    const std::string expected =
        "usage: calyndra bare\n"
        "\n"
        "Does one thing.\n";
    EXPECT_EQ(helpOf({.name = "bare", .description = "Does one thing."}), expected);
}

}  // namespace
}  // namespace calyndra::cli
