// The remembered login (the dialog's dsLogin table): the columns company and username,
// at most one row, never the password. Saved whole to a JSON file and loaded from it.
//
// File layout (ours):
//   {"table":"dsLogin",
//    "columns":[{"name":"company","type":"WideString","size":200},
//               {"name":"username","type":"WideString","size":200}],
//    "rows":[{"company":"...","username":"..."}]}        ("rows":[] when there is no row)
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

class LoginStore {
public:
    static constexpr std::size_t kWidth = 200; // characters per column

    struct Row {
        std::string company;
        std::string username;
    };

    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The largest file load() reads: a stored table is a few hundred bytes.
    static constexpr std::uint64_t kMaxFileBytes = 64 * 1024;

    // Replaces the table by the file's content. Error when the file cannot be read, is
    // not a regular file of at most kMaxFileBytes (a FIFO, a device, a folder: refused
    // without reading from it) or is not a stored login table; the table is then left
    // as it was.
    void load(const std::string& path);
    // Writes the whole table to `path`, or to the file its symbolic links lead to. An
    // existing file that this user may not write stops the save. The text goes to a new
    // file with a name of its own beside the old one, renamed over it, so a crash mid-save
    // never leaves a truncated file; where no file can be made beside it (a read-only
    // folder), the file is written in place; so is a device or a pipe. Error (with the system's
    // reason) when the file cannot be written; the old content is then kept, except when a write in
    // place failed half-way.
    void save(const std::string& path) const;

    bool isOpen() const { return open_; }
    void openEmpty(); // opens the table without a row when it is not open yet

    // The bound boxes edit the current row; the first edit inserts it. A value longer
    // than the column's width is cut to 200 characters.
    void setCompany(const std::string& value);
    void setUsername(const std::string& value);
    const std::optional<Row>& row() const { return row_; }

private:
    Row& editRow();
    bool open_ = false;
    std::optional<Row> row_;
};
