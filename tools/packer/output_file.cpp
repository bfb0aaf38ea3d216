#include "tools/packer/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The mode a newly created file gets: 0666 less the umask.
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

pack_output::~pack_output() {
    if (fd_ >= 0) close(fd_);
    if (!temp_path_.empty()) unlink(temp_path_.c_str());
}

bool pack_output::open(const std::string& output_path, const std::string& kernel_path,
                       std::string& error) {
    output_path_ = output_path;
    struct stat out {};
    if (stat(output_path.c_str(), &out) == 0) {
        if (S_ISDIR(out.st_mode)) {
            error = output_path + ": " + std::strerror(EISDIR);
            return false;
        }
        struct stat in {};
        if (stat(kernel_path.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            error = output_path + ": is the kernel image " + kernel_path + ", which it would overwrite";
            return false;
        }
    }
    std::string name = output_path + ".XXXXXX";
    fd_ = mkstemp(name.data());
    if (fd_ < 0) {
        error = folder_of(output_path) + ": " + std::strerror(errno);
        return false;
    }
    temp_path_ = name;
    return true;
}

bool pack_output::commit(const std::vector<uint8_t>& image, std::string& error) {
    const uint8_t* p = image.data();
    size_t left = image.size();
    while (left > 0) {
        const ssize_t n = write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = output_path_ + ": write error: " + std::strerror(n < 0 ? errno : EIO);
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    const bool moded = fchmod(fd_, new_file_mode()) == 0;
    const int mode_errno = errno;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    if (!moded || !closed) {
        error = output_path_ + ": write error: " + std::strerror(moded ? errno : mode_errno);
        return false;
    }
    if (std::rename(temp_path_.c_str(), output_path_.c_str()) != 0) {
        error = output_path_ + ": cannot write: " + std::strerror(errno);
        return false;
    }
    temp_path_.clear();
    return true;
}
