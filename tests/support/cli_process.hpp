// The built command-line tool run as a process, as a user runs it: standard input from
// /dev/null, both outputs to files in the test's folder, the exit status (128 + the signal
// for one that ended it) and what it printed.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace calyndra::test_support {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string contentOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A share as the tool's reports print it, with four decimals.
inline std::string fixedText(double x) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.4f", x);
    return buffer;
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The CSV the tool prints holds only plain numbers and texts; the labels with commas are
// quoted, which a split at commas outside quotes honours.
inline std::vector<std::string> csvFields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

class CliProcess {
public:
    struct Launch {
        std::string out;            // standard output; empty for stdout.txt in the folder
        std::optional<uid_t> user;  // the user to run as, when not this process's
    };

    CliProcess(std::string binary, std::filesystem::path folder)
        : binary_(std::move(binary)),
          folder_(std::move(folder)) {}

    // Starts the tool; finish() waits for it.
    pid_t start(const std::vector<std::string>& args, const Launch& how = {}) const {
        const std::string out = how.out.empty() ? (folder_ / "stdout.txt").string() : how.out;
        const std::string err = (folder_ / "stderr.txt").string();
        std::vector<std::string> argv{binary_};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (auto& a : argv) {
            pointers.push_back(a.data());
        }
        pointers.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only calls that are safe after fork, down to exec.
            const int in = ::open("/dev/null", O_RDONLY);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || o < 0 || e < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(o, STDOUT_FILENO) < 0 ||
                ::dup2(e, STDERR_FILENO) < 0) {
                ::_exit(127);
            }
            if (how.user && (::setgroups(0, nullptr) != 0 || ::setgid(*how.user) != 0 || ::setuid(*how.user) != 0)) {
                ::_exit(127);
            }
            ::execve(binary_.c_str(), pointers.data(), environ);
            ::_exit(127);
        }
        EXPECT_GT(pid, 0) << "cannot start " << binary_;
        return pid;
    }

    // Waits for the tool to end; a signal that ended it shows as 128 + its number.
    CliRun finish(pid_t pid, const Launch& how = {}) const {
        CliRun result;
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) {
            return result;
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        EXPECT_NE(result.status, 127) << "the tool could not be started";
        result.out = how.out.empty() ? contentOf(folder_ / "stdout.txt") : "";
        result.err = contentOf(folder_ / "stderr.txt");
        return result;
    }

    CliRun run(const std::vector<std::string>& args, const Launch& how = {}) const {
        return finish(start(args, how), how);
    }

private:
    std::string binary_;
    std::filesystem::path folder_;
};

}  // namespace calyndra::test_support
