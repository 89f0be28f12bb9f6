// A file the tool writes besides its report (--csv, --plot): whole or not at all; and where
// the report goes when one of them is standard output.
#pragma once

#include "signals.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>

namespace calyndra::cli {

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

    // Writes the content and puts it in place. Throws CommandError when a write fails,
    // leaving the target as it was.
    void write(const std::function<void(std::ostream&)>& content);

private:
    std::optional<std::string> path_;
    std::filesystem::path target_;  // where a complete write lands (links resolved)
    std::filesystem::perms permissions_ = std::filesystem::perms::none;  // the target's, or a new file's
    std::optional<TemporaryFile> temporary_;
};

// Where a command's report goes beside its files: standard output, unless one of them is
// written there, and then standard error, so that standard output holds that file alone.
// Throws CommandError `clash` when more than one of them is standard output.
std::ostream& reportStream(std::initializer_list<std::reference_wrapper<const OutputFile>> files,
                           const std::string& clash);

}  // namespace calyndra::cli
