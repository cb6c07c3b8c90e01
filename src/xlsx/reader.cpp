// Loading a workbook: package -> relationships -> workbook -> styles -> shared strings ->
// sheets, each part streamed through expat once; worksheet and shared strings parts first
// through the fast scanner (fastxml.h), and through expat only when it gives up on one.
#include "reader.h"

#include "celltext.h"
#include "fastxml.h"
#include "model.h"
#include "numfmt.h"
#include "package.h"
#include "regular_file.h"
#include "xml.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <unordered_map>

namespace xlsx {

using namespace detail;

namespace {

constexpr int kMaxRow = 1'048'576; // rows 1..1048576
constexpr int kMaxCol = 16'384;    // columns A..XFD

std::string quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

// ---------------------------------------------------------------------------------------
// Text helpers

bool parseUnsigned(std::string_view s, std::uint64_t& out) {
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    if (s.empty())
        return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool xmlTrue(const char* v) {
    return v &&
           (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0 || std::strcmp(v, "on") == 0);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "_xHHHH_" at s[i]: the code unit, or -1.
int escapeAt(std::string_view s, std::size_t i) {
    if (s.size() - i < 7 || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_')
        return -1;
    int v = 0;
    for (std::size_t k = 2; k < 6; ++k) {
        const int h = hexDigit(s[i + k]);
        if (h < 0)
            return -1;
        v = v * 16 + h;
    }
    return v;
}

} // namespace

namespace detail {

// Decodes the _xHHHH_ escapes with which spreadsheet files store characters that XML
// cannot carry (a literal "_x0041_" is itself stored as "_x005F_x0041_"). UTF-16
// surrogate pairs written as two escapes become one character; a lone surrogate U+FFFD.
void decodeEscapes(std::string& s) {
    if (s.find("_x") == std::string::npos)
        return;
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const int u = escapeAt(s, i);
        if (u < 0) {
            out += s[i++];
            continue;
        }
        i += 7;
        if (u >= 0xD800 && u <= 0xDBFF) {
            const int lo = i < s.size() ? escapeAt(s, i) : -1;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                i += 7;
                appendUtf8(out, 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) +
                                    (static_cast<std::uint32_t>(lo) - 0xDC00));
                continue;
            }
            appendUtf8(out, 0xFFFD);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, static_cast<std::uint32_t>(u));
        }
    }
    s.swap(out);
}

} // namespace detail

namespace {

// ---------------------------------------------------------------------------------------
// Part names and relationships

std::string directoryOf(std::string_view part) {
    const std::size_t slash = part.find_last_of("/\\");
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"
std::string relsPartFor(std::string_view part) {
    const std::size_t slash = part.find_last_of("/\\");
    if (slash == std::string_view::npos)
        return "_rels/" + std::string(part) + ".rels";
    return std::string(part.substr(0, slash + 1)) + "_rels/" + std::string(part.substr(slash + 1)) +
           ".rels";
}

// Resolves a relationship target against the part that holds the relationship: absolute
// targets start at the package root, relative ones at the source part's folder; "." and
// ".." are folded, %XX escapes decoded, backslashes taken as slashes.
std::string resolveTarget(std::string_view sourcePart, std::string_view target) {
    std::string decoded;
    for (std::size_t i = 0; i < target.size(); ++i) {
        char c = target[i];
        if (c == '%' && i + 2 < target.size() && hexDigit(target[i + 1]) >= 0 &&
            hexDigit(target[i + 2]) >= 0) {
            c = static_cast<char>(hexDigit(target[i + 1]) * 16 + hexDigit(target[i + 2]));
            i += 2;
        } else if (c == '\\') {
            c = '/';
        }
        decoded += c;
    }
    const std::string full =
        !decoded.empty() && decoded[0] == '/' ? decoded : directoryOf(sourcePart) + decoded;
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= full.size()) {
        std::size_t end = full.find('/', start);
        if (end == std::string::npos)
            end = full.size();
        const std::string seg = full.substr(start, end - start);
        if (seg == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& seg : segments) {
        if (!out.empty())
            out += '/';
        out += seg;
    }
    return out;
}

bool typeIs(std::string_view type, std::string_view last) {
    return type.size() > last.size() && type.substr(type.size() - last.size()) == last &&
           type[type.size() - last.size() - 1] == '/';
}

struct Relationship {
    std::string id, type, target; // target resolved to a part name
    bool external = false;
};

void parsePart(Package& pkg, std::string_view part, XmlParser& parser) {
    PartStream in = pkg.open(part);
    parser.parse(in);
}

class RelsParser : public XmlParser {
public:
    RelsParser(const Limits& l, std::string source) : XmlParser(l), source_(std::move(source)) {}
    std::vector<Relationship> rels;

private:
    void onStart(const XML_Char* name, const XML_Char** atts) override {
        if (depth() != 2 || !splitName(name).is(Ns::PackageRels, "Relationship"))
            return;
        Relationship r;
        const char* id = plainAttribute(atts, "Id");
        const char* type = plainAttribute(atts, "Type");
        const char* target = plainAttribute(atts, "Target");
        const char* mode = plainAttribute(atts, "TargetMode");
        if (!id || !type || !target)
            return;
        r.id = id;
        r.type = type;
        r.external = mode && std::strcmp(mode, "External") == 0;
        r.target = r.external ? std::string(target) : resolveTarget(source_, target);
        rels.push_back(std::move(r));
    }
    void onEnd(const XML_Char*) override {}
    void onText(const XML_Char*, int) override {}
    std::string source_;
};

// The relationships of `part` (empty when it has no .rels part).
std::vector<Relationship> readRels(Package& pkg, std::string_view part, const Limits& limits) {
    const std::string relsName = part.empty() ? "_rels/.rels" : relsPartFor(part);
    if (!pkg.find(relsName))
        return {};
    RelsParser p(limits, std::string(part));
    parsePart(pkg, relsName, p);
    return std::move(p.rels);
}

const Relationship* findByType(const std::vector<Relationship>& rels, std::string_view last) {
    for (const auto& r : rels)
        if (!r.external && typeIs(r.type, last))
            return &r;
    return nullptr;
}

class ContentTypesParser : public XmlParser {
public:
    using XmlParser::XmlParser;
    std::vector<std::pair<std::string, std::string>> overrides; // part name, content type

private:
    void onStart(const XML_Char* name, const XML_Char** atts) override {
        if (depth() != 2 || !splitName(name).is(Ns::ContentTypes, "Override"))
            return;
        const char* part = plainAttribute(atts, "PartName");
        const char* type = plainAttribute(atts, "ContentType");
        if (part && type)
            overrides.emplace_back(resolveTarget("", part), type);
    }
    void onEnd(const XML_Char*) override {}
    void onText(const XML_Char*, int) override {}
};

// ---------------------------------------------------------------------------------------
// Workbook part

struct SheetEntry {
    std::string name, relId;
};

class WorkbookParser : public XmlParser {
public:
    using XmlParser::XmlParser;
    bool date1904 = false;
    std::vector<SheetEntry> sheets;

private:
    void onStart(const XML_Char* name, const XML_Char** atts) override {
        const Name n = splitName(name);
        if (depth() == 1) {
            root_ = n.is(Ns::Main, "workbook");
        } else if (root_ && depth() == 2 && n.is(Ns::Main, "workbookPr")) {
            date1904 = xmlTrue(plainAttribute(atts, "date1904"));
        } else if (root_ && depth() == 2) {
            inSheets_ = n.is(Ns::Main, "sheets");
        } else if (root_ && depth() == 3 && inSheets_ && n.is(Ns::Main, "sheet")) {
            const char* sheetName = plainAttribute(atts, "name");
            const char* rid = attribute(atts, Ns::Rel, "id");
            sheets.push_back({sheetName ? sheetName : "", rid ? rid : ""});
        }
    }
    void onEnd(const XML_Char*) override {
        if (depth() == 2)
            inSheets_ = false;
    }
    void onText(const XML_Char*, int) override {}
    bool root_ = false;
    bool inSheets_ = false;
};

// ---------------------------------------------------------------------------------------
// Styles: the format class of each cell format (cellXfs/xf)

class StylesParser : public XmlParser {
public:
    using XmlParser::XmlParser;
    std::vector<FormatClass> xfClasses;

    void resolve() {
        for (const std::uint32_t id : xfFormatIds_) {
            const auto it = codes_.find(id);
            xfClasses.push_back(it != codes_.end() ? classifyFormatCode(it->second)
                                                   : builtinFormatClass(id));
        }
    }

private:
    void onStart(const XML_Char* name, const XML_Char** atts) override {
        const Name n = splitName(name);
        const unsigned d = depth();
        if (d == 1) {
            root_ = n.is(Ns::Main, "styleSheet");
        } else if (!root_) {
        } else if (d == 2) {
            section_ = n.is(Ns::Main, "numFmts") ? 1 : n.is(Ns::Main, "cellXfs") ? 2 : 0;
        } else if (d == 3 && section_ == 1 && n.is(Ns::Main, "numFmt")) {
            std::uint64_t id = 0;
            const char* code = plainAttribute(atts, "formatCode");
            if (code &&
                parseUnsigned(
                    plainAttribute(atts, "numFmtId") ? plainAttribute(atts, "numFmtId") : "", id))
                codes_[static_cast<std::uint32_t>(std::min<std::uint64_t>(id, UINT32_MAX))] = code;
        } else if (d == 3 && section_ == 2 && n.is(Ns::Main, "xf")) {
            std::uint64_t id = 0;
            const char* v = plainAttribute(atts, "numFmtId");
            if (!v || !parseUnsigned(v, id))
                id = 0;
            xfFormatIds_.push_back(
                static_cast<std::uint32_t>(std::min<std::uint64_t>(id, UINT32_MAX)));
        }
    }
    void onEnd(const XML_Char*) override {
        if (depth() == 2)
            section_ = 0;
    }
    void onText(const XML_Char*, int) override {}
    bool root_ = false;
    int section_ = 0;
    std::map<std::uint32_t, std::string> codes_;
    std::vector<std::uint32_t> xfFormatIds_;
};

// ---------------------------------------------------------------------------------------
// Rich text (shared strings and inline strings): the <t> of the string item and of each
// run <r>, concatenated; phonetic runs <rPh> and their <t> are left out.

enum class El : std::uint8_t { Other, Worksheet, SheetData, Row, C, V, F, Is, Sst, Si, R, T };

El mainElement(std::string_view l) {
    switch (l.size()) {
    case 1:
        switch (l[0]) {
        case 'c':
            return El::C;
        case 'v':
            return El::V;
        case 'f':
            return El::F;
        case 'r':
            return El::R;
        case 't':
            return El::T;
        }
        return El::Other;
    case 2:
        return l == "is" ? El::Is : l == "si" ? El::Si : El::Other;
    case 3:
        return l == "row" ? El::Row : l == "sst" ? El::Sst : El::Other;
    case 9:
        return l == "worksheet" ? El::Worksheet : l == "sheetData" ? El::SheetData : El::Other;
    }
    return El::Other;
}

// The shared strings from the elements and text of their part in document order, fed
// by expat or by the fast scanner. Element ids are valid in their context: an element
// outside the structure read becomes Other, and so does everything inside it. Throws
// Error past maxSharedStrings.
class SharedStringsContent {
public:
    SharedStringsContent(const Limits& l, StringPool& pool)
        : pool_(pool), max_(l.maxSharedStrings) {
        path_.reserve(64);
    }

    void open(Name n) {
        El id = n.ns == Ns::Main ? mainElement(n.local) : El::Other;
        const El parent = top();
        switch (id) {
        case El::Sst:
            if (!path_.empty())
                id = El::Other;
            break;
        case El::Si:
            if (parent != El::Sst)
                id = El::Other;
            else
                text_.clear();
            break;
        case El::R:
            if (parent != El::Si)
                id = El::Other;
            break;
        case El::T:
            if (parent != El::Si && !(parent == El::R && parent2() == El::Si))
                id = El::Other;
            break;
        default:
            id = El::Other;
        }
        path_.push_back(id);
    }
    void close() {
        const El id = top();
        path_.pop_back();
        if (id == El::Si) {
            if (pool_.size() >= max_)
                throw Error("The workbook has more than " + std::to_string(max_) +
                            " shared strings");
            decodeEscapes(text_);
            pool_.add(text_);
        }
    }
    void append(std::string_view s) {
        if (top() == El::T)
            text_.append(s);
    }

    void start(Name name, std::span<const FastAttribute>) { open(name); }
    void end() { close(); }
    void text(std::string_view s) { append(s); }

private:
    El top() const { return path_.empty() ? El::Other : path_.back(); }
    El parent2() const { return path_.size() < 2 ? El::Other : path_[path_.size() - 2]; }
    StringPool& pool_;
    std::uint64_t max_;
    std::string text_;
    std::vector<El> path_;
};

// The expat side of the shared strings part.
class SharedStringsParser : public XmlParser {
public:
    SharedStringsParser(const Limits& l, SharedStringsContent& content)
        : XmlParser(l), content_(content) {}

private:
    void onStart(const XML_Char* name, const XML_Char**) override {
        content_.open(splitName(name));
    }
    void onEnd(const XML_Char*) override { content_.close(); }
    void onText(const XML_Char* s, int len) override {
        content_.append(std::string_view(s, static_cast<std::size_t>(len)));
    }
    SharedStringsContent& content_;
};

// ---------------------------------------------------------------------------------------
// Worksheet

enum class CellType : std::uint8_t { Number, Shared, String, Inline, Bool, Error, Date };

// The unprefixed attributes of a worksheet element that the reader uses.
struct CellAttributes {
    std::string_view r, s, t;
    bool hasR = false, hasS = false, hasT = false;
    void set(char name, std::string_view value) {
        switch (name) {
        case 'r':
            r = value, hasR = true;
            break;
        case 's':
            s = value, hasS = true;
            break;
        case 't':
            t = value, hasT = true;
            break;
        }
    }
};

// What a worksheet part holds, from its elements, attributes and text in document order:
// both the expat parser and the fast scanner feed it, so a cell reads the same either
// way. Throws Error for a cell or row it refuses and when a limit is reached.
class SheetContent {
public:
    SheetContent(const Limits& l, Sheet::Data& sheet, const std::vector<FormatClass>& xf,
                 std::size_t sharedCount, bool date1904, std::uint64_t& workbookCells)
        : sheet_(sheet), xf_(xf), sharedCount_(sharedCount), date1904_(date1904),
          cells_(workbookCells), maxCells_(l.maxCells), maxRows_(l.maxRows) {
        path_.reserve(64);
    }

    void open(Name n, const CellAttributes& atts) {
        El id = n.ns == Ns::Main ? mainElement(n.local) : El::Other;
        const El parent = top();
        switch (id) {
        case El::Worksheet:
            if (!path_.empty())
                id = El::Other;
            break;
        case El::SheetData:
            if (parent != El::Worksheet)
                id = El::Other;
            break;
        case El::Row:
            if (parent != El::SheetData)
                id = El::Other;
            else
                startRow(atts);
            break;
        case El::C:
            if (parent != El::Row)
                id = El::Other;
            else
                startCell(atts);
            break;
        case El::V:
            if (parent != El::C)
                id = El::Other;
            else {
                hasV_ = true;
                value_.clear();
            }
            break;
        case El::F:
            if (parent != El::C)
                id = El::Other;
            else
                hasF_ = true;
            break;
        case El::Is:
            if (parent != El::C)
                id = El::Other;
            else {
                hasIs_ = true;
                inline_.clear();
            }
            break;
        case El::R:
            if (parent != El::Is)
                id = El::Other;
            break;
        case El::T:
            if (parent != El::Is && !(parent == El::R && parent2() == El::Is))
                id = El::Other;
            break;
        default:
            id = El::Other;
        }
        path_.push_back(id);
    }

    void close() {
        const El id = top();
        path_.pop_back();
        if (id == El::C)
            finishCell();
    }

    void append(std::string_view s) {
        const El id = top();
        if (id == El::V)
            value_.append(s);
        else if (id == El::T)
            inline_.append(s);
    }

    void start(Name name, std::span<const FastAttribute> attributes) {
        CellAttributes atts;
        for (const FastAttribute& a : attributes)
            if (a.ns == Ns::None && a.local.size() == 1)
                atts.set(a.local[0], a.value);
        open(name, atts);
    }
    void end() { close(); }
    void text(std::string_view s) { append(s); }

private:
    El top() const { return path_.empty() ? El::Other : path_.back(); }
    El parent2() const { return path_.size() < 2 ? El::Other : path_[path_.size() - 2]; }

    [[noreturn]] void fail(const std::string& what) const {
        throw Error("Sheet " + quoted(sheet_.name) + ": " + what);
    }
    [[noreturn]] void failCell(const std::string& what) const {
        throw Error("Sheet " + quoted(sheet_.name) + ", cell " + columnName(col_) +
                    std::to_string(row_ + 1) + ": " + what);
    }

    void startRow(const CellAttributes& atts) {
        if (++rowElements_ > maxRows_)
            fail("more than " + std::to_string(maxRows_) + " rows");
        if (atts.hasR) {
            std::uint64_t n = 0;
            if (!parseUnsigned(atts.r, n) || n == 0)
                fail("the row number " + quoted(atts.r) + " is not valid");
            if (n > static_cast<std::uint64_t>(kMaxRow))
                fail("row " + std::to_string(n) + " lies beyond the last row, 1048576");
            curRow_ = static_cast<int>(n - 1);
        } else {
            if (curRow_ + 1 >= kMaxRow)
                fail("a row lies beyond the last row, 1048576");
            ++curRow_;
        }
        nextCol_ = 0;
    }

    void startCell(const CellAttributes& atts) {
        if (atts.hasR) {
            if (!parseCellRef(atts.r, col_, row_))
                fail("the cell reference " + quoted(atts.r) + " lies outside A1:XFD1048576");
            curRow_ = row_; // a following row without a number comes after this one
        } else {
            if (curRow_ < 0)
                curRow_ = 0; // a cell before any numbered row
            if (nextCol_ >= kMaxCol)
                fail("a cell of row " + std::to_string(curRow_ + 1) + " lies beyond column XFD");
            col_ = nextCol_;
            row_ = curRow_;
        }
        nextCol_ = col_ + 1;

        format_ = FormatClass::General;
        if (atts.hasS) {
            std::uint64_t xf = 0;
            if (parseUnsigned(atts.s, xf) && xf < xf_.size())
                format_ = xf_[xf];
        }
        type_ = CellType::Number;
        if (atts.hasT) {
            const std::string_view tv = atts.t;
            if (tv == "n")
                type_ = CellType::Number;
            else if (tv == "s")
                type_ = CellType::Shared;
            else if (tv == "str")
                type_ = CellType::String;
            else if (tv == "inlineStr")
                type_ = CellType::Inline;
            else if (tv == "b")
                type_ = CellType::Bool;
            else if (tv == "e")
                type_ = CellType::Error;
            else if (tv == "d")
                type_ = CellType::Date;
            else
                failCell("unknown cell type " + quoted(tv));
        }
        hasV_ = hasF_ = hasIs_ = false;
    }

    double number(std::string_view v) const {
        while (!v.empty() &&
               (v.front() == ' ' || v.front() == '\t' || v.front() == '\n' || v.front() == '\r'))
            v.remove_prefix(1);
        while (!v.empty() &&
               (v.back() == ' ' || v.back() == '\t' || v.back() == '\n' || v.back() == '\r'))
            v.remove_suffix(1);
        if (!v.empty() && v.front() == '+')
            v.remove_prefix(1);
        double d = 0;
        if (!parseNumber(v, d))
            failCell("the value " + quoted(v) + " is not a number");
        return d;
    }

    static bool blank(std::string_view v) {
        return v.find_first_not_of(" \t\r\n") == std::string_view::npos;
    }

    void finishCell() {
        CellRecord c;
        c.row = static_cast<std::uint32_t>(row_);
        c.col = static_cast<std::uint16_t>(col_);
        c.flags = 0;
        c.number = 0;

        if (hasF_) {
            // A formula: its cached result, shown without regard to the number format.
            switch (type_) {
            case CellType::String:
                if (!hasV_)
                    return storeFormulaWithoutValue(c);
                decodeEscapes(value_);
                c.kind = CellKind::Text;
                c.index = sheet_.strings.add(value_);
                break;
            case CellType::Inline:
                if (!hasIs_)
                    return storeFormulaWithoutValue(c);
                decodeEscapes(inline_);
                c.kind = CellKind::Text;
                c.index = sheet_.strings.add(inline_);
                break;
            case CellType::Shared:
                if (!hasV_ || blank(value_))
                    return storeFormulaWithoutValue(c);
                storeShared(c);
                break;
            case CellType::Bool:
                if (!hasV_ || blank(value_))
                    return storeFormulaWithoutValue(c);
                storeBool(c);
                break;
            case CellType::Error:
                if (!hasV_)
                    return storeFormulaWithoutValue(c);
                c.kind = CellKind::ErrorValue;
                c.index = sheet_.strings.add(value_);
                break;
            case CellType::Number:
            case CellType::Date:
                if (!hasV_ || blank(value_))
                    return storeFormulaWithoutValue(c);
                c.kind = CellKind::Number;
                c.number = type_ == CellType::Date ? date(value_) : number(value_);
                break;
            }
            return store(c);
        }

        switch (type_) {
        case CellType::Number:
            if (!hasV_ || blank(value_))
                return; // formatting only
            c.kind = CellKind::Number;
            c.number = number(value_);
            c.flags = static_cast<std::uint8_t>(format_);
            break;
        case CellType::Date:
            if (!hasV_ || blank(value_))
                return;
            c.kind = CellKind::Number;
            c.number = date(value_);
            // The producer stored a date: shown as one even under a general format.
            c.flags = static_cast<std::uint8_t>(format_ == FormatClass::Time ? FormatClass::Time
                                                                             : FormatClass::Date);
            break;
        case CellType::Shared:
            if (!hasV_)
                return;
            storeShared(c);
            break;
        case CellType::String:
            if (!hasV_)
                return;
            decodeEscapes(value_);
            c.kind = CellKind::Text;
            c.index = sheet_.strings.add(value_);
            break;
        case CellType::Inline:
            if (hasIs_) {
                decodeEscapes(inline_);
                c.kind = CellKind::Text;
                c.index = sheet_.strings.add(inline_);
            } else if (hasV_) {
                decodeEscapes(value_);
                c.kind = CellKind::Text;
                c.index = sheet_.strings.add(value_);
            } else {
                return;
            }
            break;
        case CellType::Bool:
            if (!hasV_ || blank(value_))
                return;
            storeBool(c);
            break;
        case CellType::Error:
            if (!hasV_)
                return;
            c.kind = CellKind::ErrorValue;
            c.index = sheet_.strings.add(value_);
            break;
        }
        store(c);
    }

    void storeFormulaWithoutValue(CellRecord& c) {
        c.kind = CellKind::FormulaWithoutValue;
        store(c);
    }

    void storeShared(CellRecord& c) {
        std::uint64_t i = 0;
        if (!parseUnsigned(value_, i))
            failCell("the shared string index " + quoted(value_) + " is not a number");
        if (i >= sharedCount_)
            failCell("shared string " + std::to_string(i) + " does not exist (the workbook has " +
                     std::to_string(sharedCount_) + ")");
        c.kind = CellKind::Text;
        c.flags = CellRecord::kShared;
        c.index = static_cast<std::uint32_t>(i);
    }

    void storeBool(CellRecord& c) {
        std::string_view v = value_;
        while (!v.empty() &&
               (v.back() == ' ' || v.back() == '\n' || v.back() == '\r' || v.back() == '\t'))
            v.remove_suffix(1);
        while (!v.empty() &&
               (v.front() == ' ' || v.front() == '\n' || v.front() == '\r' || v.front() == '\t'))
            v.remove_prefix(1);
        c.kind = CellKind::Boolean;
        if (v == "1" || v == "true" || v == "TRUE")
            c.number = 1;
        else if (v == "0" || v == "false" || v == "FALSE")
            c.number = 0;
        else
            failCell("the value " + quoted(v) + " is not a logical value");
    }

    double date(std::string_view v) const {
        const auto serial = parseIsoDate(v, date1904_);
        if (!serial)
            failCell("the value " + quoted(v) + " is not a date");
        return *serial;
    }

    void store(const CellRecord& c) {
        if (++cells_ > maxCells_)
            throw Error("The workbook holds more than " + std::to_string(maxCells_) + " cells");
        sheet_.cells.push(c);
    }

    Sheet::Data& sheet_;
    const std::vector<FormatClass>& xf_;
    std::size_t sharedCount_;
    bool date1904_;
    std::uint64_t& cells_;
    std::uint64_t maxCells_;
    std::uint64_t maxRows_;
    std::uint64_t rowElements_ = 0;

    int curRow_ = -1;
    int nextCol_ = 0;
    // The cell being read.
    int col_ = 0, row_ = 0;
    CellType type_ = CellType::Number;
    FormatClass format_ = FormatClass::General;
    bool hasV_ = false, hasF_ = false, hasIs_ = false;
    std::string value_, inline_;
    std::vector<El> path_;
};

// The expat side of a worksheet part.
class SheetParser : public XmlParser {
public:
    SheetParser(const Limits& l, SheetContent& content) : XmlParser(l), content_(content) {}

private:
    void onStart(const XML_Char* name, const XML_Char** atts) override {
        CellAttributes a;
        for (; *atts; atts += 2)
            if (atts[0][0] != 0 && atts[0][1] == 0) // no namespace, one letter
                a.set(atts[0][0], atts[1]);
        content_.open(splitName(name), a);
    }
    void onEnd(const XML_Char*) override { content_.close(); }
    void onText(const XML_Char* s, int len) override {
        content_.append(std::string_view(s, static_cast<std::size_t>(len)));
    }
    SheetContent& content_;
};

// ---------------------------------------------------------------------------------------

const char* const kWorkbookContentTypes[] = {
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
    "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
    "application/vnd.ms-excel.template.macroEnabled.main+xml",
};

std::optional<std::string>
overrideOf(const std::vector<std::pair<std::string, std::string>>& overrides,
           std::string_view type) {
    for (const auto& [part, t] : overrides)
        if (t == type)
            return part;
    return std::nullopt;
}

// The part a relationship of type `relType` of the workbook points at; else the part
// [Content_Types].xml gives that content type; else the usual name, if present.
std::optional<std::string>
locatePart(Package& pkg, const std::vector<Relationship>& rels, std::string_view relType,
           const std::vector<std::pair<std::string, std::string>>& overrides,
           std::string_view contentType, std::string_view usualName, const char* what) {
    if (const Relationship* r = findByType(rels, relType)) {
        if (!pkg.find(r->target))
            throw Error(std::string("The workbook's ") + what + " part " + quoted(r->target) +
                        " is missing");
        return r->target;
    }
    if (auto o = overrideOf(overrides, contentType); o && pkg.find(*o))
        return o;
    if (pkg.find(usualName))
        return std::string(usualName);
    return std::nullopt;
}

// One worksheet part into `sd`: the fast scanner first; when it gives up, what it built
// is dropped and expat reads the part again, for the same cells or the proper error.
void readSheet(Package& pkg, const std::string& part, const Limits& limits, Sheet::Data& sd,
               const std::vector<FormatClass>& xf, std::size_t sharedCount, bool date1904,
               std::uint64_t& cells, const ReadOptions& options, ReadStats* stats) {
    if (!options.expatOnly) {
        const std::uint64_t cellsBefore = cells;
        {
            PartStream in = pkg.open(part);
            SheetContent content(limits, sd, xf, sharedCount, date1904, cells);
            FastXml scanner(limits, options.fastChunk);
            if (scanner.scan(in, content)) {
                if (stats)
                    ++stats->fastParts;
                return;
            }
        }
        cells = cellsBefore;
        sd.cells = CellStore();
        sd.strings = StringPool();
        if (stats)
            ++stats->fallbackParts;
    }
    SheetContent content(limits, sd, xf, sharedCount, date1904, cells);
    SheetParser p(limits, content);
    PartStream in = pkg.open(part, !options.expatOnly);
    p.parse(in);
}

// The shared strings part into `pool`, the same way: the fast scanner first, expat when
// it gives up.
void readSharedStrings(Package& pkg, const std::string& part, const Limits& limits,
                       StringPool& pool, const ReadOptions& options, ReadStats* stats) {
    if (!options.expatOnly) {
        {
            PartStream in = pkg.open(part);
            SharedStringsContent content(limits, pool);
            FastXml scanner(limits, options.fastChunk);
            if (scanner.scan(in, content)) {
                if (stats)
                    ++stats->fastParts;
                return;
            }
        }
        pool = StringPool();
        if (stats)
            ++stats->fallbackParts;
    }
    SharedStringsContent content(limits, pool);
    SharedStringsParser p(limits, content);
    PartStream in = pkg.open(part, !options.expatOnly);
    p.parse(in);
}

Workbook readPackage(std::string_view bytes, const Limits& limits, const ReadOptions& options,
                     ReadStats* stats) {
    Package pkg(bytes, limits);

    std::vector<std::pair<std::string, std::string>> overrides;
    if (pkg.find("[Content_Types].xml")) {
        ContentTypesParser p(limits);
        parsePart(pkg, "[Content_Types].xml", p);
        overrides = std::move(p.overrides);
    }

    // The workbook: the package's officeDocument relationship, else the content type.
    std::string workbookPart;
    const auto rootRels = readRels(pkg, "", limits);
    if (const Relationship* r = findByType(rootRels, "officeDocument")) {
        if (!pkg.find(r->target))
            throw Error("The workbook part " + quoted(r->target) + " is missing from the package");
        workbookPart = r->target;
    } else {
        for (const char* type : kWorkbookContentTypes)
            if (auto o = overrideOf(overrides, type); o && pkg.find(*o)) {
                workbookPart = *o;
                break;
            }
        if (workbookPart.empty() && pkg.find("xl/workbook.xml"))
            workbookPart = "xl/workbook.xml";
        if (workbookPart.empty())
            throw Error("The .xlsx package holds no workbook part");
    }

    WorkbookParser wb(limits);
    parsePart(pkg, workbookPart, wb);
    if (wb.sheets.empty())
        throw Error("The workbook lists no sheets");
    // Far beyond any real workbook; keeps a workbook part that lists one sheet part
    // thousands of times from multiplying it.
    constexpr std::size_t kMaxSheets = 10'000;
    if (wb.sheets.size() > kMaxSheets)
        throw Error("The workbook lists more than " + std::to_string(kMaxSheets) + " sheets");
    const auto rels = readRels(pkg, workbookPart, limits);

    auto shared = std::make_shared<SharedData>();
    shared->date1904 = wb.date1904;

    std::vector<FormatClass> xfClasses;
    if (auto part =
            locatePart(pkg, rels, "styles", overrides,
                       "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml",
                       "xl/styles.xml", "styles")) {
        StylesParser p(limits);
        parsePart(pkg, *part, p);
        p.resolve();
        xfClasses = std::move(p.xfClasses);
    }
    if (auto part = locatePart(
            pkg, rels, "sharedStrings", overrides,
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml",
            "xl/sharedStrings.xml", "shared strings")) {
        readSharedStrings(pkg, *part, limits, shared->sharedStrings, options, stats);
        shared->sharedStrings.shrink();
    }

    auto data = std::make_unique<Workbook::Data>();
    data->shared = shared;
    std::uint64_t cells = 0;
    for (const auto& entry : wb.sheets) {
        auto sd = std::make_unique<Sheet::Data>();
        sd->name = entry.name;
        sd->shared = shared;
        const Relationship* rel = nullptr;
        for (const auto& r : rels)
            if (r.id == entry.relId)
                rel = &r;
        if (!rel || rel->external)
            throw Error("The workbook's sheet " + quoted(entry.name) +
                        " has no part (relationship " + quoted(entry.relId) + " is missing)");
        if (typeIs(rel->type, "worksheet")) {
            if (!pkg.find(rel->target))
                throw Error("The workbook's sheet " + quoted(entry.name) +
                            " is missing: the package has no part " + quoted(rel->target));
            readSheet(pkg, rel->target, limits, *sd, xfClasses, shared->sharedStrings.size(),
                      wb.date1904, cells, options, stats);
            sd->cells.finish();
            sd->strings.shrink();
            const std::size_t n = sd->cells.size();
            for (std::size_t i = 0; i < n; ++i) {
                sd->cols = std::max(sd->cols, sd->cells[i].col + 1);
            }
            if (n > 0)
                sd->rows = static_cast<int>(sd->cells[n - 1].row) + 1;
        }
        // Chart sheets, dialog sheets and macro sheets: a sheet without cells.
        data->sheets.emplace_back(std::move(sd));
    }
    return Workbook(std::move(data));
}

} // namespace

Workbook detail::readWorkbook(std::string_view bytes, const Limits& limits,
                              const ReadOptions& options, ReadStats* stats) {
    try {
        return readPackage(bytes, limits, options, stats);
    } catch (const std::bad_alloc&) {
        throw Error("Not enough memory to load the workbook");
    }
}

Workbook Workbook::fromBytes(std::string_view bytes, const Limits& limits) {
    return detail::readWorkbook(bytes, limits, {});
}

Workbook Workbook::load(const std::string& path, const Limits& limits) {
    try {
        return fromBytes(files::readRegularFile(path, limits.maxPackageBytes, "a workbook"),
                         limits);
    } catch (const files::Error& e) {
        throw Error(e.what());
    }
}

} // namespace xlsx
