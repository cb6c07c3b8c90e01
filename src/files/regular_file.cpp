/*
 * Reads a whole file into a string once the path has been shown to name a regular file no larger
 * than the caller's bound; every failure throws files::Error with the path quoted in the message.
 * On Windows the UTF-8 path goes through std::filesystem; elsewhere POSIX stat, open and read are
 * used, and the type and size are checked both before opening and on the open descriptor.
 */
#include "regular_file.h"

#ifdef _WIN32
#include "utf8_path.h"
#endif

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <filesystem>
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace files {
namespace {

std::string quoted(const std::string& path) {
    return "\"" + path + "\"";
}

[[noreturn]] void notRegular(const std::string& path, const char* kind) {
    // ("a.xlsx", "a folder") throws "\"a.xlsx\" is a folder, not a file".
    throw Error(quoted(path) + " is " + kind + ", not a file");
}

void checkSize(const std::string& path, std::uint64_t size, std::uint64_t maxBytes,
               const std::string& what) {
    // A file of exactly maxBytes is accepted.
    if (size > maxBytes)
        throw Error("The file " + quoted(path) + " is too large for " + what + " (" +
                    std::to_string(size) + " bytes, at most " + std::to_string(maxBytes) + ")");
}

#ifndef _WIN32
const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// Closes the descriptor on every way out, including the throws that follow the open.
struct Fd {
    int fd;
    ~Fd() { ::close(fd); }
};
#endif

} // namespace

#ifdef _WIN32

std::string readRegularFile(const std::string& path, std::uint64_t maxBytes,
                            const std::string& what) {
    namespace fs = std::filesystem;
    const fs::path p = pathFromUtf8(path);
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (ec)
        throw Error("Cannot open the file " + quoted(path) + ": " + ec.message());
    // Folders aside, anything that is not a regular file is reported as a device here.
    if (fs::is_directory(st))
        notRegular(path, "a folder");
    if (!fs::is_regular_file(st))
        notRegular(path, "a device");
    const std::uint64_t size = fs::file_size(p, ec);
    if (ec)
        throw Error("Cannot open the file " + quoted(path) + ": " + ec.message());
    checkSize(path, size, maxBytes, what);
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw Error("Cannot open the file " + quoted(path) + ": " + std::strerror(errno));
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // Fewer bytes than the size seen, or one more byte still there, means the file changed size
    // between the size check and the read.
    if (static_cast<std::uint64_t>(in.gcount()) != size || in.peek() != EOF)
        throw Error("Cannot read the file " + quoted(path) + ": it changed while it was read");
    return bytes;
}

#else

std::string readRegularFile(const std::string& path, std::uint64_t maxBytes,
                            const std::string& what) {
    // Looked at before it is opened (opening some devices has effects of its own), and
    // again through the open descriptor, in case the name was replaced in between.
    // O_NONBLOCK: opening a FIFO does not wait for a writer.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw Error("Cannot open the file " + quoted(path) + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        notRegular(path, kindOf(st.st_mode));
    checkSize(path, static_cast<std::uint64_t>(st.st_size), maxBytes, what);

    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw Error("Cannot open the file " + quoted(path) + ": " + std::strerror(errno));
    const Fd guard{fd};
    if (::fstat(fd, &st) != 0)
        throw Error("Cannot read the file " + quoted(path) + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        notRegular(path, kindOf(st.st_mode));
    // The size read from the descriptor, not the first stat's, bounds the read.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    checkSize(path, size, maxBytes, what);

    // Reads at most one byte past the size seen, so a file that grows meanwhile is
    // noticed without reading past the bound.
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        // A read interrupted by a signal is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Error("Cannot read the file " + quoted(path) + ": " + std::strerror(errno));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // With size 100 the buffer holds 101 bytes: 101 read means the file grew, 90 read means it
    // shrank, and both throw.
    if (got != size)
        throw Error("Cannot read the file " + quoted(path) + ": it changed while it was read");
    // Drops the spare byte, which was never filled.
    bytes.resize(got);
    return bytes;
}

#endif

} // namespace files
