// A file the tool writes besides its report (--csv, --plot): whole or not at all; and where
// the report goes when one of them is standard output.
#pragma once

#include "run/signals.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace calyndra::cli {

struct OutputContent;

// The target must be "-" (standard output), a regular file (also through symbolic links,
// which stay links: their target is replaced) or a new name in an existing folder; a
// device, FIFO, socket or folder is refused at construction, before any long computation.
// So is a file the user may not write, and a folder the tool cannot write in, since the
// content goes first to a temporary file of ours beside the target, which replaces the
// target by rename only when complete.
// The path the user named is never truncated or removed: a failed run, or one that a
// signal ends, leaves it as it was, and only the temporary file is removed.
class OutputFile {
public:
    // Nothing to write when `path` is absent. Throws CommandError "cannot write '<path>': ...".
    explicit OutputFile(std::optional<std::string> path);

    bool wanted() const { return path_.has_value(); }
    bool isStandardOutput() const { return path_ && *path_ == "-"; }
    const std::string& name() const { return *path_; }

    // Whether a write would land on the same file as `other`'s, or on the existing file
    // `path`: the same device and inode when it exists (links of either kind included),
    // else the same resolved name. Never for standard output or no file.
    bool reachesSameFileAs(const OutputFile& other) const;
    bool reachesFile(const std::string& path) const;

    // For content written as it is computed (a batch's groups, each as it completes): the
    // stream to write to, opened on the first call; standard output is written directly.
    // Throws CommandError when the temporary file cannot be opened.
    std::ostream& stream();
    // Puts what stream() received in place, whole, as writeOutputFiles does. Throws
    // CommandError when a write failed; the target is then left as it was.
    void finish();

private:
    friend void writeOutputFiles(std::initializer_list<OutputContent> outputs);

    // Writes the content to the temporary file (standard output's is kept in memory).
    void prepare(const std::function<void(std::ostream&)>& content);
    // Puts what prepare wrote in place, or on standard output.
    void commit();

    struct Identity {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        std::filesystem::path resolved;  // for a name not yet taken
    };

    std::optional<std::string> path_;
    std::filesystem::path target_;  // where a complete write lands (links resolved)
    std::filesystem::perms permissions_ = std::filesystem::perms::none;  // the target's, or a new file's
    std::optional<TemporaryFile> temporary_;
    Identity identity_;
    std::string standardOutput_;  // what commit writes there
    std::unique_ptr<std::ofstream> stream_;
};

// One file of a command and what goes in it.
struct OutputContent {
    OutputFile& file;
    std::function<void(std::ostream&)> content;
};

// Writes the files that are wanted, all of them or none: every content is complete before
// the first target is replaced, so that a run failing in one of them leaves all as they
// were. Call it only once everything the command does has succeeded. Throws CommandError
// when a write fails, and Interrupted, writing nothing, when Ctrl-C came before.
void writeOutputFiles(std::initializer_list<OutputContent> outputs);

// An output option and its file, for refuseSharedFiles.
struct NamedOutput {
    std::string_view option;  // "--csv"
    const OutputFile& file;
};

// Throws CommandError when an output would replace the input file `input` (one that was
// read), or two outputs would land on the same file, which would keep one of them only.
void refuseSharedFiles(const std::optional<std::string>& input, std::initializer_list<NamedOutput> outputs);

// Where a command's report goes beside its files: standard output, unless one of them is
// written there, and then standard error, so that standard output holds that file alone.
// Throws CommandError `clash` when more than one of them is standard output.
std::ostream& reportStream(std::initializer_list<std::reference_wrapper<const OutputFile>> files,
                           const std::string& clash);

}  // namespace calyndra::cli
