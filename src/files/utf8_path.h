// File names are UTF-8 text throughout the program (Qt's and the command line's
// encoding). These convert them to and from std::filesystem::path, which is wide on
// Windows, where the narrow std::string constructor would read the ANSI code page instead
// (a profile folder such as C:\Users\Ștefan has letters outside it).
// A header of its own: <filesystem> brings std::quoted into argument-dependent lookup.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace files {

std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8Of(const std::filesystem::path& path);

} // namespace files
