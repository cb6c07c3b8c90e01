#include "login_store.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <io.h>
#define fsync _commit
#define fileno _fileno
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
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error("Cannot open file \"" + path + "\": " + systemReason());
    std::stringstream buf;
    buf << in.rdbuf();
    const auto bad = [&](const std::string& why) {
        return Error("File \"" + path + "\" does not hold a stored login table: " + why);
    };
    const json doc = json::parse(buf.str(), nullptr, false);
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

    const std::string tmp = path + ".new";
    errno = 0;
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        throw Error("Cannot create file \"" + path + "\": " + systemReason());
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0 &&
              fsync(fileno(f)) == 0;
    const int writeError = errno;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        const std::string why = std::strerror(writeError != 0 ? writeError : errno);
        std::remove(tmp.c_str());
        throw Error("Cannot write file \"" + path + "\": " + why);
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::remove(tmp.c_str());
        throw Error("Cannot write file \"" + path + "\": " + ec.message());
    }
}
