// Files read whole, for the workbooks and the remembered-login file: only a regular
// file is read, and only up to a size bound. A folder, a FIFO, a device or a socket is
// refused before anything is read from it (never waiting on it), and a file larger than
// the bound is refused before it is read. No Qt in here.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace files {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the file `path` (UTF-8) whole. Throws Error with the reason:
//   "Cannot open the file "<path>": <system reason>"
//   ""<path>" is a folder, not a file" (or a FIFO, a device, a socket, not a regular file)
//   "The file "<path>" is too large for <what> (<n> bytes, at most <maxBytes>)"
//   "Cannot read the file "<path>": <system reason>"
// A symbolic link counts as what it points to.
std::string readRegularFile(const std::string& path, std::uint64_t maxBytes,
                            const std::string& what);

} // namespace files
