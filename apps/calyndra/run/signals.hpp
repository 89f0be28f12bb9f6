// What the tool does on the signals that end it. A terminating signal (SIGTERM, SIGHUP,
// SIGPIPE) removes the temporary output files in flight, then ends the process by the
// signal's default action, so that whoever started it sees the signal in the exit status.
// SIGINT while a computation runs only asks it to stop: interruptRequested() turns true,
// and the computation polls it. A second SIGINT, or one while no computation runs, removes
// the temporary files, writes "calyndra: interrupted" and exits with status 130.
// A signal the process was started with ignored (nohup, a background job) stays ignored.
#pragma once

#include <string>

namespace calyndra::cli {

// Installs the handlers. Once, at the start of main, before any other thread exists.
void installSignalHandlers();

// True once SIGINT asked the running computation to stop. Safe from any thread.
bool interruptRequested() noexcept;

// Marks a computation that polls interruptRequested(): while one lives, the first SIGINT
// only sets the flag. Nests.
class InterruptibleComputation {
public:
    InterruptibleComputation() noexcept;
    ~InterruptibleComputation();
    InterruptibleComputation(const InterruptibleComputation&) = delete;
    InterruptibleComputation& operator=(const InterruptibleComputation&) = delete;
};

// A new, empty file of ours (mode 0600) that the signal handlers remove while it exists
// under its temporary name. Its name is recorded in storage reserved up front, since a
// handler may not allocate; at most kMaxTemporaryFiles exist at once.
class TemporaryFile {
public:
    static constexpr int kMaxTemporaryFiles = 8;

    // `pattern` ends in "XXXXXX", which becomes a unique name as mkstemp makes it. Throws
    // std::system_error when the file cannot be created (its folder is not writable, the
    // name is too long), std::length_error when kMaxTemporaryFiles already exist.
    explicit TemporaryFile(std::string pattern);
    // Removes the file unless it was moved into place.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return path_; }

    // Renames the file to `target` (replacing it) and forgets it. Throws std::system_error.
    void moveTo(const std::string& target);

private:
    std::string path_;
    int slot_ = -1;  // in the handlers' registry; -1 once forgotten
};

}  // namespace calyndra::cli
