// The zip package of a workbook: entries looked up by name without regard to case or
// slash direction, parts inflated in a stream under the size and ratio limits.
#pragma once

#include "xlsx.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct zip;
struct zip_file;

namespace xlsx::detail {

// A part name folded for lookups: ASCII lower case, '\' as '/', no leading '/'.
std::string foldPartName(std::string_view name);

class Package;

// One part being inflated. Produced by Package::open; must not outlive the Package.
class PartStream {
public:
    // Fills up to `capacity` bytes; 0 at the end of the part. Throws Error on a damaged
    // part (CRC mismatch, bad deflate data) or when the part inflates past its declared size.
    std::size_t read(char* buffer, std::size_t capacity);
    const std::string& name() const { return name_; }

    PartStream(PartStream&&) noexcept;
    ~PartStream();

private:
    friend class Package;
    PartStream(zip_file* file, std::string name, std::uint64_t declaredSize);
    struct Closer {
        void operator()(zip_file* f) const;
    };
    std::unique_ptr<zip_file, Closer> file_;
    std::string name_;
    std::uint64_t declared_;
    std::uint64_t produced_ = 0;
};

class Package {
public:
    // `bytes` must stay alive and unchanged as long as the Package. Throws Error when
    // the bytes are not a zip package (naming OLE files, i.e. encrypted workbooks), when
    // the zip is damaged or two entries fold to the same name.
    Package(std::string_view bytes, const Limits& limits);
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // The stored name of the entry whose folded name equals foldPartName(name), if any.
    std::optional<std::string> find(std::string_view name) const;

    // Opens a part for inflating after checking its declared sizes against the limits
    // (part size, package total, compression ratio), so a zip bomb is refused before any
    // of it is inflated. Throws Error when the part is missing or breaks a limit.
    // `again`: the part was opened before and is read a second time; it is not counted
    // twice against the package's total size.
    PartStream open(std::string_view name, bool again = false);

private:
    struct Discard {
        void operator()(zip* z) const;
    };
    std::unique_ptr<zip, Discard> zip_;
    Limits limits_;
    std::unordered_map<std::string, std::uint64_t> index_; // folded name -> entry index
    std::uint64_t totalOpened_ = 0;
};

} // namespace xlsx::detail
