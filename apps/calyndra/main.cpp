// calyndra: the command-line tool. csm, mlr and eval show what the worksheet functions
// vantorelCSM, vantorelCSMGlobal and vantorelMLR return; compare and calibrate call the
// models' library, and add their own reports, checks and messages.
#include "commands/commands.hpp"
#include "run/command_error.hpp"
#include "run/signals.hpp"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace calyndra::cli;
    installSignalHandlers();
    try {
        const int status = runCalyndra(std::vector<std::string>(argv + 1, argv + argc));
        // A result that never reached its reader (a full disk, a closed pipe) is no success.
        if (!std::cout.flush()) {
            std::cerr << "calyndra: cannot write the standard output\n";
            return kExitCommandError;
        }
        return status;
    } catch (const Interrupted& e) {
        std::cerr << "calyndra: " << e.what() << "\n";
        return kExitInterrupted;
    } catch (const CommandError& e) {
        std::cerr << "calyndra: " << e.what() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "calyndra: internal error: " << escapeControlCharacters(e.what()) << "\n";
    } catch (...) {
        std::cerr << "calyndra: internal error\n";
    }
    return kExitCommandError;
}
