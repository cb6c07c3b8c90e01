/*
 * Opens a zip package held in memory and indexes its parts for lookup. Before libzip sees the
 * bytes, it refuses OLE compound files, input too short to be a zip, and directories that declare
 * too many entries. Each file entry is indexed under its folded name, so lookups ignore ASCII
 * case, backslashes and leading slashes. open() checks a part's directory sizes, encryption,
 * compression method, size budgets and compression ratio before returning a PartStream.
 * PartStream::read then counts the inflated bytes against the declared size. totalOpened_ carries
 * the package-wide budget across open() calls, and a call with `again` set is not counted twice.
 */
#include "package.h"

#include "text.h"

#include <zip.h>

#include <cstring>

namespace xlsx::detail {

// Folding maps '\\' to '/' and lowercases ASCII A-Z only, so "\\XL\\Workbook.xml" and
// "/xl/workbook.xml" both become "xl/workbook.xml".
std::string foldPartName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        // While nothing has been written, every slash is dropped, so "//xl/a.xml" folds to
        // "xl/a.xml"; slashes after the first kept character stay.
        if (c == '/' && out.empty())
            continue;
        out += c;
    }
    return out;
}

namespace {

// The first letter is lowercased so libzip's message reads naturally inside the parentheses of the
// sentences built below.
std::string zipMessage(zip_error_t* e) {
    std::string msg = zip_error_strerror(e);
    if (!msg.empty())
        msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
    return msg;
}

// The signature of an OLE2 compound file (MS-CFB header): what Office writes for an
// encrypted (password-protected) workbook and for the old binary .xls format.
constexpr unsigned char kOleMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Real workbooks have tens of entries (hundreds with many images); the zip directory
// that libzip reads is checked against this before libzip allocates for it.
constexpr std::uint64_t kMaxEntries = 100'000;

// Reads an unsigned little-endian integer of `bytes` bytes at `at`, most significant byte first in
// the loop; the caller keeps the range in bounds. For example, bytes 0x10 0x27 with bytes=2 give
// 0x2710 = 10000.
std::uint64_t le(std::string_view b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int k = bytes - 1; k >= 0; --k)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(k)]);
    return v;
}

// The entry count that the end-of-central-directory record declares (the ZIP64 record's
// when the classic one defers to it), or 0 when the record is not found.
std::uint64_t declaredEntries(std::string_view b) {
    if (b.size() < 22)
        return 0;
    // The record is 22 bytes followed by a comment of at most 65535 bytes, so its signature cannot
    // start before size-22-65535. The loop starts at size-22 and walks back to `lowest` inclusive,
    // so the last record in the file wins.
    const std::size_t lowest = b.size() > 22 + 65535 ? b.size() - 22 - 65535 : 0;
    for (std::size_t at = b.size() - 22 + 1; at-- > lowest;) {
        if (std::memcmp(b.data() + at, "PK\x05\x06", 4) != 0)
            continue;
        // Offset 10 of the classic record holds the total entry count as 2 bytes; 0xFFFF means the
        // count is in the ZIP64 record.
        const std::uint64_t count = le(b, at + 10, 2);
        // ZIP64 end-of-central-directory locator, 20 bytes before the classic record.
        if (count == 0xFFFF && at >= 20 && std::memcmp(b.data() + at - 20, "PK\x06\x07", 4) == 0) {
            // The locator stores the ZIP64 record's offset at byte 8. The record must fit its 56
            // bytes within the buffer, and its total count is read at byte 32.
            const std::uint64_t record = le(b, at - 20 + 8, 8);
            if (b.size() >= 56 && record <= b.size() - 56 &&
                std::memcmp(b.data() + record, "PK\x06\x06", 4) == 0)
                return le(b, static_cast<std::size_t>(record) + 32, 8);
        }
        // Without a usable ZIP64 record, the classic count stands, even when it is 0xFFFF.
        return count;
    }
    return 0;
}

} // namespace

void PartStream::Closer::operator()(zip_file* f) const {
    zip_fclose(f);
}

PartStream::PartStream(zip_file* file, std::string name, std::uint64_t declaredSize)
    : file_(file), name_(std::move(name)), declared_(declaredSize) {}
PartStream::PartStream(PartStream&&) noexcept = default;
PartStream::~PartStream() = default;

std::size_t PartStream::read(char* buffer, std::size_t capacity) {
    // A part that inflates past the size its directory entry declares is stopped after
    // at most `capacity` extra bytes.
    const zip_int64_t n = zip_fread(file_.get(), buffer, capacity);
    if (n < 0) {
        zip_error_t* e = zip_file_get_error(file_.get());
        // A CRC mismatch gets its own message, so a damaged part is told apart from other read
        // failures.
        if (zip_error_code_zip(e) == ZIP_ER_CRC)
            throw Error("The part " + quoted(name_) + " is damaged (CRC mismatch)");
        throw Error("The part " + quoted(name_) + " cannot be read (" + zipMessage(e) + ")");
    }
    // produced_ accumulates across calls. The check runs after the bytes are in the buffer, so the
    // overrun is at most one read's `capacity`.
    produced_ += static_cast<std::uint64_t>(n);
    if (produced_ > declared_)
        throw Error("The part " + quoted(name_) + " inflates past its declared size of " +
                    std::to_string(declared_) + " bytes: refused as a possible zip bomb");
    return static_cast<std::size_t>(n);
}

void Package::Discard::operator()(zip* z) const {
    zip_discard(z);
}

Package::Package(std::string_view bytes, const Limits& limits) : limits_(limits) {
    if (bytes.size() >= sizeof kOleMagic && std::memcmp(bytes.data(), kOleMagic, 8) == 0)
        throw Error("The file is not an .xlsx workbook but an OLE compound file: either a "
                    "password-protected (encrypted) workbook or an old .xls workbook");
    // The local-header signature only chooses the wording of an open failure below.
    const bool zipSignature = bytes.size() >= 4 && std::memcmp(bytes.data(), "PK\x03\x04", 4) == 0;
    // 22 bytes is the end-of-central-directory record alone: anything shorter is no zip
    // (libzip would open 0 bytes as an empty archive).
    if (bytes.size() < 22)
        throw Error("The file is not an .xlsx workbook (not a zip package)");

    // A package with no findable record yields 0 here and is left to libzip to judge.
    if (const std::uint64_t n = declaredEntries(bytes); n > kMaxEntries)
        throw Error("The .xlsx package lists " + std::to_string(n) + " entries, more than " +
                    std::to_string(kMaxEntries) + ": refused");

    zip_error_t err;
    zip_error_init(&err);
    // With freep 0, libzip reads the caller's bytes in place and does not free them, so they must
    // stay valid while the package is open.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) {
        const std::string msg = zipMessage(&err);
        zip_error_fini(&err);
        throw Error("The workbook cannot be opened (" + msg + ")");
    }
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!z) {
        // After a failed open, the source still belongs to the caller and is freed here.
        zip_source_free(src);
        const int code = zip_error_code_zip(&err);
        const std::string msg = zipMessage(&err);
        zip_error_fini(&err);
        // Without the zip signature, a "no zip" or "inconsistent" error means the input was never
        // a zip; with the signature, it is reported as damaged.
        if ((code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS) && !zipSignature)
            throw Error("The file is not an .xlsx workbook (not a zip package)");
        throw Error("The .xlsx package is damaged or truncated (" + msg + ")");
    }
    zip_error_fini(&err);
    zip_.reset(z);

    // libzip's own count is checked as well, since the pre-scan can return 0 when it finds no
    // record.
    const zip_int64_t count = zip_get_num_entries(z, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > kMaxEntries)
        throw Error("The .xlsx package lists more than " + std::to_string(kMaxEntries) +
                    " entries: refused");
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name)
            throw Error("The .xlsx package is damaged (entry " + std::to_string(i) +
                        " has no readable name)");
        std::string folded = foldPartName(name);
        // Entries ending in '/' are folders; a name made only of slashes folds to empty and is
        // skipped too.
        if (folded.empty() || folded.back() == '/')
            continue; // a folder entry
        // Each folded name maps to exactly one entry index, or the package is refused.
        if (!index_.emplace(folded, static_cast<std::uint64_t>(i)).second)
            throw Error("The .xlsx package holds the part " + quoted(name) +
                        " twice (entry names differing only in case or slashes)");
    }
}

Package::~Package() = default;

std::optional<std::string> Package::find(std::string_view name) const {
    const auto it = index_.find(foldPartName(name));
    if (it == index_.end())
        return std::nullopt;
    // The stored name is returned as written in the zip, not folded.
    return std::string(zip_get_name(zip_.get(), it->second, ZIP_FL_ENC_RAW));
}

PartStream Package::open(std::string_view name, bool again) {
    const auto it = index_.find(foldPartName(name));
    if (it == index_.end())
        throw Error("The .xlsx package has no part " + quoted(name));
    const zip_uint64_t index = it->second;
    std::string stored = zip_get_name(zip_.get(), index, ZIP_FL_ENC_RAW);

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_.get(), index, 0, &st) != 0 ||
        (st.valid & (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) != (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE))
        throw Error("The part " + quoted(stored) +
                    " cannot be read (no sizes in the zip directory)");
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        throw Error("The part " + quoted(stored) + " is encrypted");
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
        throw Error("The part " + quoted(stored) + " uses an unsupported compression method (" +
                    std::to_string(st.comp_method) + ")");
    if (st.size > limits_.maxPartBytes)
        throw Error("The part " + quoted(stored) + " is too large (" + std::to_string(st.size) +
                    " bytes uncompressed, the limit is " + std::to_string(limits_.maxPartBytes) +
                    ")");
    // The min keeps the subtraction from wrapping. For example, with a limit of 100 and 80 already
    // opened, only 20 bytes remain, so a 30-byte part is refused.
    if (!again &&
        st.size > limits_.maxPackageBytes - std::min(totalOpened_, limits_.maxPackageBytes))
        throw Error("The workbook is too large (its parts exceed " +
                    std::to_string(limits_.maxPackageBytes) + " bytes uncompressed)");
    // The ratio is checked without multiplying. For example, with a limit of 100 and size
    // 1,000,000, a comp_size of 5,000 gives 10,000 > 5,000 and is refused, while 20,000 passes. A
    // zero comp_size for a non-empty part is refused as unbounded.
    if (st.size > 0 &&
        (st.comp_size == 0 || st.size / limits_.maxCompressionRatio > st.comp_size)) {
        const std::string ratio =
            st.comp_size == 0 ? "unbounded" : std::to_string(st.size / st.comp_size) + ":1";
        throw Error("The part " + quoted(stored) + " is compressed suspiciously well (" + ratio +
                    ", the limit is " + std::to_string(limits_.maxCompressionRatio) +
                    ":1): refused as a possible zip bomb");
    }
    // The budget is charged only after every check has passed.
    if (!again)
        totalOpened_ += st.size;

    zip_file_t* f = zip_fopen_index(zip_.get(), index, 0);
    if (!f) {
        zip_error_t* e = zip_get_error(zip_.get());
        throw Error("The part " + quoted(stored) + " cannot be read (" + zipMessage(e) + ")");
    }
    // The directory's size goes to the stream, which refuses any inflation beyond it.
    return PartStream(f, std::move(stored), st.size);
}

} // namespace xlsx::detail
