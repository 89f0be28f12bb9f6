#include "output_file.hpp"

#include "command_error.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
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

void OutputFile::write(const std::function<void(std::ostream&)>& content) {
    if (!path_) {
        return;
    }
    if (isStandardOutput()) {
        content(std::cout);
        if (!std::cout.flush()) {
            throw CommandError("cannot write the standard output");
        }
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
    try {
        temporary_->moveTo(target_.string());
    } catch (const std::system_error& e) {
        throw CommandError("cannot write '" + *path_ + "': " + std::strerror(e.code().value()));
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
