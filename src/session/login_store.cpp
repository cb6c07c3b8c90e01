#include "login_store.h"

#include "regular_file.h"
#include "utf8_path.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using json = nlohmann::ordered_json;

// Cuts UTF-8 text after `width` characters (code points).
std::string cut(const std::string& s, std::size_t width) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == width)
                return s.substr(0, i);
            ++chars;
        }
    }
    return s;
}

std::string systemReason() {
    return std::strerror(errno);
}

const char* kColumns[] = {"company", "username"};

namespace fs = std::filesystem;

// The few file operations of the save, on a descriptor.
#ifdef _WIN32
constexpr int kNoBlock = 0;
// Opened through the wide-character call (any letter in the name) and with every kind of
// sharing, so that another program's save can rename its new file over this one while
// it is open here; errno as the C runtime would set it.
// Another program's handle on the file (its own save, a virus scanner, the search
// indexer) makes Windows refuse to open or replace it for a moment: `attempt` is tried
// again for up to a second while it fails so (a denied access counts too when
// `deniedToo`: replacing a file that is open elsewhere is refused so).
template <class Attempt> bool whileBusy(Attempt attempt, bool deniedToo) {
    for (int tries = 1;; ++tries) {
        if (attempt())
            return true;
        const DWORD e = GetLastError();
        const bool busy = e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION ||
                          (deniedToo && e == ERROR_ACCESS_DENIED);
        if (!busy || tries == 40)
            return false;
        Sleep(25);
        SetLastError(e);
    }
}
int openFile(const fs::path& name, int flags) {
    const DWORD disposition = (flags & O_CREAT) && (flags & O_EXCL)    ? CREATE_NEW
                              : (flags & O_CREAT) && (flags & O_TRUNC) ? CREATE_ALWAYS
                              : (flags & O_CREAT)                      ? OPEN_ALWAYS
                                                                       : OPEN_EXISTING;
    HANDLE h = INVALID_HANDLE_VALUE;
    whileBusy(
        [&] {
            h = CreateFileW(name.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
            return h != INVALID_HANDLE_VALUE;
        },
        false);
    if (h == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            errno = EEXIST;
            break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            errno = ENOENT;
            break;
        case ERROR_WRITE_PROTECT:
            errno = EROFS;
            break;
        case ERROR_DISK_FULL:
            errno = ENOSPC;
            break;
        default: // access denied, a sharing violation, a folder
            errno = EACCES;
        }
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0)
        CloseHandle(h);
    return fd;
}
int writeSome(int fd, const char* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(size));
}
int syncFile(int fd) {
    return _commit(fd);
}
int closeFile(int fd) {
    return _close(fd);
}
int processId() {
    return _getpid();
}
// Puts `from` in the place of `to` in one step.
std::error_code replaceFile(const fs::path& from, const fs::path& to) {
    if (whileBusy(
            [&] {
                return MoveFileExW(from.c_str(), to.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
            },
            true))
        return {};
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}
#else
constexpr int kNoBlock = O_NONBLOCK; // a probe must not wait on a FIFO
int openFile(const fs::path& name, int flags) {
    return ::open(name.c_str(), flags | O_CLOEXEC, 0666);
}
ssize_t writeSome(int fd, const char* data, std::size_t size) {
    return ::write(fd, data, size);
}
int syncFile(int fd) {
    return ::fsync(fd);
}
int closeFile(int fd) {
    return ::close(fd);
}
int processId() {
    return static_cast<int>(::getpid());
}
std::error_code replaceFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
}
#endif

// Writes the whole text, flushes it to the disk and closes the file. On failure the
// file is closed and the system's reason returned; "" on success.
std::string writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    int error = 0;
    while (done < text.size() && error == 0) {
        const auto n = writeSome(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            error = n < 0 ? errno : EIO;
    }
    if (error == 0 && syncFile(fd) != 0 && errno != EINVAL) // EINVAL: a pipe or a device
        error = errno;
    if (closeFile(fd) != 0 && error == 0)
        error = errno;
    return error == 0 ? std::string() : std::strerror(error);
}

// The file that a save writes: `path` itself, or the file its symbolic links lead to
// (which need not exist yet); nothing when the links go round in a loop.
std::optional<fs::path> saveTarget(const fs::path& path) {
    fs::path target = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(target, ec)))
            return target;
        const fs::path next = fs::read_symlink(target, ec);
        if (ec)
            return target; // opening it reports the system's reason
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return std::nullopt;
}

// A new, empty file beside `target` under a name nobody else uses; -1 when none can be
// made there (the folder is read-only, say).
int createTemporary(const fs::path& target, fs::path& name) {
    static std::atomic<unsigned> counter{0};
    std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%d-%u-%016llx.tmp", processId(), counter++,
                      static_cast<unsigned long long>(random()));
        name = target;
        name += suffix;
        const int fd = openFile(name, O_WRONLY | O_CREAT | O_EXCL);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

void LoginStore::openEmpty() {
    if (!open_) {
        open_ = true;
        row_.reset();
    }
}

LoginStore::Row& LoginStore::editRow() {
    open_ = true;
    if (!row_)
        row_.emplace();
    return *row_;
}

void LoginStore::setCompany(const std::string& value) {
    editRow().company = cut(value, kWidth);
}

void LoginStore::setUsername(const std::string& value) {
    editRow().username = cut(value, kWidth);
}

void LoginStore::load(const std::string& path) {
    std::string text;
    try {
        text = files::readRegularFile(path, kMaxFileBytes, "a stored login table");
    } catch (const files::Error& e) {
        throw Error(e.what());
    }
    const auto bad = [&](const std::string& why) {
        return Error("File \"" + path + "\" does not hold a stored login table: " + why);
    };
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded())
        throw bad("it is not valid JSON");
    if (!doc.is_object() || !doc.contains("columns") || !doc["columns"].is_array() ||
        !doc.contains("rows") || !doc["rows"].is_array())
        throw bad("the columns or the rows are missing");
    const json& cols = doc["columns"];
    if (cols.size() != 2)
        throw bad("it must have the columns company and username");
    for (std::size_t i = 0; i < 2; ++i)
        if (!cols[i].is_object() || cols[i].value("name", "") != kColumns[i])
            throw bad("it must have the columns company and username");
    const json& rows = doc["rows"];
    if (rows.size() > 1)
        throw bad("it holds more than one row");
    std::optional<Row> row;
    if (rows.size() == 1) {
        const json& r = rows[0];
        if (!r.is_object())
            throw bad("its row is not an object");
        Row got;
        std::string* fields[] = {&got.company, &got.username};
        for (std::size_t i = 0; i < 2; ++i) {
            const auto it = r.find(kColumns[i]);
            if (it == r.end() || it->is_null())
                continue;
            if (!it->is_string())
                throw bad(std::string("the value of ") + kColumns[i] + " is not text");
            *fields[i] = cut(it->get<std::string>(), kWidth);
        }
        row = std::move(got);
    }
    open_ = true;
    row_ = std::move(row);
}

void LoginStore::save(const std::string& path) const {
    json doc = json::object();
    doc["table"] = "dsLogin";
    json cols = json::array();
    for (const char* c : kColumns)
        cols.push_back(json{{"name", c}, {"type", "WideString"}, {"size", kWidth}});
    doc["columns"] = std::move(cols);
    json rows = json::array();
    if (row_)
        rows.push_back(json{{"company", row_->company}, {"username", row_->username}});
    doc["rows"] = std::move(rows);
    const std::string text = doc.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";

    const auto failed = [&](const std::string& why) {
        return Error("Cannot write file \"" + path + "\": " + why);
    };
    const std::optional<fs::path> followed = saveTarget(files::pathFromUtf8(path));
    if (!followed)
        throw failed(std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
    const fs::path& target = *followed;

    // An existing file that this user may not write is not replaced behind its back.
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    if (fs::exists(status)) {
        const int probe = openFile(target, O_WRONLY | kNoBlock);
        if (probe < 0)
            throw failed(systemReason());
        if (!fs::is_regular_file(status)) {
            // A device or a pipe is written to, never replaced by a file.
            if (const std::string why = writeAll(probe, text); !why.empty())
                throw failed(why);
            return;
        }
        closeFile(probe);
    }

    // A temporary file renamed over the old one, so a crash mid-save never leaves a
    // truncated file; it takes the old file's permissions.
    fs::path tmp;
    const int fd = createTemporary(target, tmp);
    if (fd >= 0) {
#ifndef _WIN32
        struct stat old {};
        if (::stat(target.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) == 0) {
            // Only root may give a file away; anybody else's new file stays theirs.
            [[maybe_unused]] const int given = ::fchown(fd, old.st_uid, old.st_gid);
        }
#endif
        if (const std::string why = writeAll(fd, text); !why.empty()) {
            fs::remove(tmp, ec);
            throw failed(why);
        }
        if (const std::error_code replaced = replaceFile(tmp, target)) {
            const std::string why = replaced.message();
            fs::remove(tmp, ec);
            throw failed(why);
        }
        return;
    }

    // No file may be made beside it (a read-only folder): write in place. Other reasons
    // (a full disk, a missing folder) would fail in place too, or worse, half-way.
    if (errno != EACCES && errno != EPERM && errno != EROFS)
        throw failed(systemReason());
    const int inPlace = openFile(target, O_WRONLY | O_CREAT | O_TRUNC);
    if (inPlace < 0)
        throw failed(systemReason());
    if (const std::string why = writeAll(inPlace, text); !why.empty())
        throw failed(why);
}
