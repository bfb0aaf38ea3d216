#include "tools/common/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavro::cli {

bool read_regular_file(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
    // Non-blocking, so that a FIFO is refused at once instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    const char* cause = nullptr;
    if (::fstat(fd, &st) != 0) cause = std::strerror(errno);
    else if (S_ISDIR(st.st_mode)) cause = std::strerror(EISDIR);
    else if (!S_ISREG(st.st_mode)) cause = "not a regular file";
    std::vector<uint8_t> bytes;
    if (!cause) {
        bytes.reserve(static_cast<size_t>(st.st_size));
        uint8_t chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) cause = std::strerror(errno);
            if (n <= 0) break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
    }
    ::close(fd);
    if (cause) {
        error = path + ": " + cause;
        return false;
    }
    out = std::move(bytes);
    return true;
}

}  // namespace tavro::cli
