// calyndra: the command-line front end. It grows subcommands as the worksheet
// functions land; each one calls the same functions a spreadsheet calls.
#include <cstring>
#include <iostream>

namespace {

constexpr const char* kUsage =
    "usage: calyndra <command> [options]\n"
    "\n"
    "Extrapolates how a population spreads over a few categories from repeated\n"
    "survey shares.\n"
    "\n"
    "commands:\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::cout << kUsage;
        return argc < 2 ? 2 : 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::cout << "calyndra 0.1.0\n";
        return 0;
    }
    std::cerr << "calyndra: unknown command '" << argv[1] << "'; see 'calyndra --help'\n";
    return 2;
}
