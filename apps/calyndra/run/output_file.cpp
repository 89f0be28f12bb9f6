#include "run/output_file.hpp"

#include "run/command_error.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace calyndra::cli {

namespace {

namespace fs = std::filesystem;

// As many links as the system follows in one path before it gives up (Linux's MAXSYMLINKS).
constexpr int kMaxLinkHops = 40;

// 0666 less the process's umask, as a file the tool created directly would get.
fs::perms newFilePermissions() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<fs::perms>(0666 & ~mask);
}

}  // namespace

OutputFile::OutputFile(std::optional<std::string> path) : path_(std::move(path)) {
    if (!path_ || isStandardOutput()) {
        return;
    }
    const auto refuse = [&](const std::string& why) { return CommandError("cannot write '" + *path_ + "': " + why); };
    // An empty name would be found out only at the rename, after the whole run.
    if (path_->empty()) {
        throw refuse("the name is empty; name a file, or '-' for standard output");
    }

    // Where the content lands: the final target of a chain of links, which may not exist
    // yet (a new name, as the shell's '>' creates it).
    target_ = *path_;
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(target_, ec))) {
            break;
        }
        if (hops == kMaxLinkHops) {
            throw refuse(std::strerror(ELOOP));
        }
        const fs::path next = fs::read_symlink(target_, ec);
        if (ec) {
            throw refuse(ec.message());
        }
        target_ = next.is_absolute() ? next : target_.parent_path() / next;
    }
    std::error_code ec;
    const fs::file_status status = fs::status(target_, ec);
    if (fs::is_directory(status)) {
        throw refuse(std::strerror(EISDIR));
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        throw refuse("not a regular file (a device, FIFO or socket); name a file, or '-' for standard output");
    }
    // A file the user may not write keeps its protection, although a rename could replace it.
    if (fs::exists(status) && ::access(target_.c_str(), W_OK) != 0) {
        throw refuse(std::strerror(errno));
    }
    permissions_ = fs::exists(status) ? status.permissions() : newFilePermissions();
    struct stat existing {};
    if (fs::exists(status) && ::stat(target_.c_str(), &existing) == 0) {
        identity_ = {true, existing.st_dev, existing.st_ino, {}};
    } else {
        identity_.resolved = fs::weakly_canonical(fs::absolute(target_, ec), ec);
    }

    const fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    try {
        temporary_.emplace((folder / ("." + target_.filename().string() + ".XXXXXX")).string());
    } catch (const std::system_error& e) {
        throw refuse("cannot create a file in its folder '" + folder.string() +
                     "': " + std::strerror(e.code().value()));
    } catch (const std::exception& e) {
        throw refuse(e.what());
    }
}

void OutputFile::prepare(const std::function<void(std::ostream&)>& content) {
    if (isStandardOutput()) {
        std::ostringstream out;
        content(out);
        standardOutput_ = std::move(out).str();
        return;
    }
    const std::string& temporary = temporary_->path();
    // mkstemp makes the file private; it gets what the target has, or a new file's mode.
    std::error_code ignored;
    fs::permissions(temporary, permissions_, ignored);
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw CommandError("cannot write '" + *path_ + "': " + std::strerror(errno));
    }
    content(out);
    out.close();
    if (!out) {
        throw CommandError("cannot write '" + *path_ + "': " + std::strerror(errno));
    }
}

std::ostream& OutputFile::stream() {
    if (isStandardOutput()) {
        return std::cout;
    }
    if (!stream_) {
        std::error_code ignored;
        fs::permissions(temporary_->path(), permissions_, ignored);
        stream_ = std::make_unique<std::ofstream>(temporary_->path(), std::ios::binary | std::ios::trunc);
        if (!*stream_) {
            throw CommandError("cannot write '" + *path_ + "': " + std::strerror(errno));
        }
    }
    return *stream_;
}

void OutputFile::finish() {
    std::ostream& out = stream();
    if (isStandardOutput()) {
        if (!out.flush()) {
            throw CommandError("cannot write the standard output");
        }
        return;
    }
    stream_->close();
    if (!*stream_) {
        throw CommandError("cannot write '" + *path_ + "': " + std::strerror(errno));
    }
    commit();
}

void OutputFile::commit() {
    if (isStandardOutput()) {
        if (!std::cout.write(standardOutput_.data(), static_cast<std::streamsize>(standardOutput_.size())).flush()) {
            throw CommandError("cannot write the standard output");
        }
        return;
    }
    try {
        temporary_->moveTo(target_.string());
    } catch (const std::system_error& e) {
        throw CommandError("cannot write '" + *path_ + "': " + std::strerror(e.code().value()));
    }
}

bool OutputFile::reachesSameFileAs(const OutputFile& other) const {
    if (!wanted() || !other.wanted() || isStandardOutput() || other.isStandardOutput() ||
        identity_.exists != other.identity_.exists) {
        return false;
    }
    return identity_.exists ? identity_.device == other.identity_.device && identity_.inode == other.identity_.inode
                            : identity_.resolved == other.identity_.resolved;
}

bool OutputFile::reachesFile(const std::string& path) const {
    struct stat file {};
    return wanted() && !isStandardOutput() && identity_.exists && ::stat(path.c_str(), &file) == 0 &&
           file.st_dev == identity_.device && file.st_ino == identity_.inode;
}

void writeOutputFiles(std::initializer_list<OutputContent> outputs) {
    for (const OutputContent& output : outputs) {
        if (output.file.wanted()) {
            output.file.prepare(output.content);
        }
    }
    // Ctrl-C up to here cancels the run, files included; from here on they are written.
    if (interruptRequested()) {
        throw Interrupted();
    }
    // Standard output first: when it is closed or full, no file is replaced either.
    for (const bool standardOutput : {true, false}) {
        for (const OutputContent& output : outputs) {
            if (output.file.wanted() && output.file.isStandardOutput() == standardOutput) {
                output.file.commit();
            }
        }
    }
}

void refuseSharedFiles(const std::optional<std::string>& input, std::initializer_list<NamedOutput> outputs) {
    // The name as given, and the other's when it differs: "--csv 'l.csv'" or "--csv".
    const auto named = [](const NamedOutput& output, const std::string& other) {
        return std::string(output.option) + (output.file.name() == other ? "" : " '" + output.file.name() + "'");
    };
    for (auto a = outputs.begin(); a != outputs.end(); ++a) {
        if (input && a->file.reachesFile(*input)) {
            throw CommandError(named(*a, *input) + " names the input file '" + *input + "'");
        }
        for (auto b = a + 1; b != outputs.end(); ++b) {
            if (a->file.reachesSameFileAs(b->file)) {
                const std::string& name = a->file.name();
                throw CommandError(b->file.name() == name
                                       ? std::string(a->option) + " and " + std::string(b->option) +
                                             " name the same file '" + name + "'"
                                       : named(*a, "") + " and " + named(*b, "") + " name the same file");
            }
        }
    }
}

std::ostream& reportStream(std::initializer_list<std::reference_wrapper<const OutputFile>> files,
                           const std::string& clash) {
    const auto toStandardOutput =
        std::ranges::count_if(files, [](const OutputFile& file) { return file.isStandardOutput(); });
    if (toStandardOutput > 1) {
        throw CommandError(clash);
    }
    return toStandardOutput > 0 ? std::cerr : std::cout;
}

}  // namespace calyndra::cli
