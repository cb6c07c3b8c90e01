// Things that are not regular files under names that look like files: a FIFO, a symbolic
// link to a device (/dev/zero) and a folder, for the tests of every place that reads a
// file the user or the system names. Windows has no FIFO or device under a file name: there
// only the folder.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace testfiles {

struct NonFile {
    std::string path;
    std::string message; // what the file reader says of it
};

// Creates them in `dir`, named "fifo", "zero" and "dosar" with the extension `ext`
// (".xlsx"). Throws std::runtime_error when one cannot be made.
inline std::vector<NonFile> makeNonFiles(const std::filesystem::path& dir, const std::string& ext) {
    namespace fs = std::filesystem;
    const auto said = [](const std::string& path, const char* kind) {
        return "\"" + path + "\" is " + kind + ", not a file";
    };
    std::vector<NonFile> made;
#ifndef _WIN32
    const std::string fifo = (dir / ("fifo" + ext)).string();
    if (mkfifo(fifo.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make a FIFO");
    made.push_back({fifo, said(fifo, "a FIFO")});
    const std::string device = (dir / ("zero" + ext)).string();
    fs::create_symlink("/dev/zero", device);
    made.push_back({device, said(device, "a device")});
#endif
    const std::string folder = (dir / ("dosar" + ext)).string();
    fs::create_directory(folder);
    made.push_back({folder, said(folder, "a folder")});
    return made;
}

} // namespace testfiles
