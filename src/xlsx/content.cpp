#include "content.h"

#include "celltext.h"
#include "fastxml.h"
#include "text.h"
#include "xml.h"

#include <algorithm>
#include <span>

namespace xlsx::detail {

namespace {

constexpr int kMaxRow = 1'048'576; // rows 1..1048576
constexpr int kMaxCol = 16'384;    // columns A..XFD

// ---------------------------------------------------------------------------------------
// Elements of the main namespace that the two parts use.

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

// The open elements, each as the id it has in its context: an element outside the
// structure read is Other, and so is everything inside it.
class ElementPath {
public:
    ElementPath() { path_.reserve(64); }
    El candidate(Name n) const { return n.ns == Ns::Main ? mainElement(n.local) : El::Other; }
    bool empty() const { return path_.empty(); }
    El top() const { return path_.empty() ? El::Other : path_.back(); }
    El parent2() const { return path_.size() < 2 ? El::Other : path_[path_.size() - 2]; }
    // Rich text: a <t> right inside `item` or inside a run <r> of it (phonetic runs
    // <rPh> and their <t> are left out).
    bool textOf(El item) const { return top() == item || (top() == El::R && parent2() == item); }
    void push(El id) { path_.push_back(id); }
    El pop() {
        const El id = top();
        path_.pop_back();
        return id;
    }

private:
    std::vector<El> path_;
};

// ---------------------------------------------------------------------------------------
// The raw text of one cell value or shared string, as its pieces arrive: refused as soon
// as it is longer than a cell can hold, counted as decodeEscapes() will leave it. That
// length is never more than the raw bytes, so a text of up to kMaxCellChars bytes (nearly
// every one) is not counted at all; a longer one is counted as it grows and taken in
// slices, so what is held past the limit stays small whatever the piece.

class CellText {
public:
    void clear() {
        s_.clear();
        length_.reset();
    }
    // False once the text is longer than a cell can hold.
    bool append(std::string_view piece) {
        if (s_.size() + piece.size() <= kMaxCellChars) {
            s_.append(piece);
            return true;
        }
        constexpr std::size_t kSlice = 64 * 1024;
        while (!piece.empty()) {
            const std::size_t n = std::min(piece.size(), kSlice);
            s_.append(piece.substr(0, n));
            piece.remove_prefix(n);
            if (length_.count(s_, false) > kMaxCellChars)
                return false;
        }
        return true;
    }
    // The text is complete: false when it is longer than a cell can hold.
    bool fits() { return s_.size() <= kMaxCellChars || length_.count(s_, true) <= kMaxCellChars; }
    std::string& str() { return s_; }

private:
    std::string s_;
    DecodedLength length_;
};

// "`what` is longer than 32767 characters, ...".
std::string tooLong(const std::string& what) {
    return what + " is longer than " + std::to_string(kMaxCellChars) +
           " characters, the most a cell can hold";
}

// ---------------------------------------------------------------------------------------
// Shared strings: the <t> of each string item <si> and of its runs, concatenated.

class SharedStringsContent {
public:
    SharedStringsContent(const Limits& l, const std::string& part, StringPool& pool)
        : part_(part), pool_(pool), max_(l.maxSharedStrings) {}

    void start(Name name, std::span<const FastAttribute>) {
        El id = path_.candidate(name);
        const El parent = path_.top();
        const bool placed =
            (id == El::Sst && path_.empty()) || (id == El::Si && parent == El::Sst) ||
            (id == El::R && parent == El::Si) || (id == El::T && path_.textOf(El::Si));
        if (!placed)
            id = El::Other;
        else if (id == El::Si)
            text_.clear();
        path_.push(id);
    }
    void end() {
        if (path_.pop() != El::Si)
            return;
        if (pool_.size() >= max_)
            throw Error("The workbook has more than " + std::to_string(max_) + " shared strings");
        if (!text_.fits())
            failTooLong();
        decodeEscapes(text_.str());
        pool_.add(text_.str());
    }
    void text(std::string_view s) {
        if (path_.top() == El::T && !text_.append(s))
            failTooLong();
    }

private:
    // The string being read is refused in its part, by the index cells refer to it with.
    [[noreturn]] void failTooLong() const {
        throw Error("The part " + quoted(part_) + ": " +
                    tooLong("shared string " + std::to_string(pool_.size())));
    }

    const std::string& part_;
    StringPool& pool_;
    std::uint64_t max_;
    CellText text_;
    ElementPath path_;
};

// ---------------------------------------------------------------------------------------
// Worksheet

enum class CellType : std::uint8_t { Number, Shared, String, Inline, Bool, Error, Date };

// The unprefixed one-letter attributes of a worksheet element that the reader uses.
struct CellAttributes {
    std::string_view r, s, t;
    bool hasR = false, hasS = false, hasT = false;
    explicit CellAttributes(std::span<const FastAttribute> attributes) {
        for (const FastAttribute& a : attributes)
            if (a.ns == Ns::None && a.local.size() == 1)
                set(a.local[0], a.value);
    }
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

// The cells of a worksheet part. Throws Error for a cell or row it refuses and when a
// limit is reached.
class SheetContent {
public:
    SheetContent(const Limits& l, const std::string& part, Sheet::Data& sheet,
                 const SheetContext& context)
        : part_(part), sheet_(sheet), xf_(context.xfClasses), sharedCount_(context.sharedCount),
          date1904_(context.date1904), cells_(context.cells), maxCells_(l.maxCells),
          maxRows_(l.maxRows) {}

    void start(Name name, std::span<const FastAttribute> attributes) {
        El id = path_.candidate(name);
        const El parent = path_.top();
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
                startRow(CellAttributes(attributes));
            break;
        case El::C:
            if (parent != El::Row)
                id = El::Other;
            else
                startCell(CellAttributes(attributes));
            break;
        case El::V:
        case El::F:
        case El::Is:
            if (parent != El::C)
                id = El::Other;
            else
                startCellPart(id);
            break;
        case El::R:
            if (parent != El::Is)
                id = El::Other;
            break;
        case El::T:
            if (!path_.textOf(El::Is))
                id = El::Other;
            break;
        default:
            id = El::Other;
        }
        path_.push(id);
    }

    void end() {
        if (path_.pop() == El::C)
            finishCell();
    }

    void text(std::string_view s) {
        const El id = path_.top();
        if ((id == El::V && !value_.append(s)) || (id == El::T && !inline_.append(s)))
            failCell(tooLong("the value"));
    }

private:
    // Messages name the sheet and its part: "Sheet "Factura" (part "xl/worksheets/
    // sheet1.xml"), cell B7: ...".
    std::string where() const {
        return "Sheet " + quoted(sheet_.name) + " (part " + quoted(part_) + ")";
    }
    [[noreturn]] void fail(const std::string& what) const { throw Error(where() + ": " + what); }
    [[noreturn]] void failCell(const std::string& what) const {
        throw Error(where() + ", cell " + columnName(col_) + std::to_string(row_ + 1) + ": " +
                    what);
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
                fail("row " + std::to_string(curRow_ + 2) + " lies beyond the last row, 1048576");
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
        type_ = atts.hasT ? cellType(atts.t) : CellType::Number;
        hasV_ = hasF_ = hasIs_ = false;
    }

    CellType cellType(std::string_view t) const {
        static constexpr std::pair<std::string_view, CellType> kTypes[] = {
            {"n", CellType::Number},   {"s", CellType::Shared},
            {"str", CellType::String}, {"inlineStr", CellType::Inline},
            {"b", CellType::Bool},     {"e", CellType::Error},
            {"d", CellType::Date}};
        for (const auto& [name, type] : kTypes)
            if (t == name)
                return type;
        failCell("unknown cell type " + quoted(t));
    }

    // <v>, <f> or <is> of the current cell.
    void startCellPart(El id) {
        if (id == El::V) {
            hasV_ = true;
            value_.clear();
        } else if (id == El::F) {
            hasF_ = true;
        } else {
            hasIs_ = true;
            inline_.clear();
        }
    }

    static bool blank(std::string_view v) { return trimXmlSpace(v).empty(); }

    // What a finished cell holds, by its type (the t attribute) and whether it has a
    // formula (<f>):
    //
    //   type          read from          no value when                 value
    //   n (default)   <v>                <v> missing or blank          Number
    //   d             <v>                <v> missing or blank          Number (a date)
    //   b             <v>                <v> missing or blank          Boolean
    //   s             <v>                <v> missing                   shared string
    //                                    (with <f>: or blank)
    //   str           <v>                <v> missing                   Text
    //   inlineStr     <is>, else <v>     neither there                 Text
    //                 (with <f>: <is>)
    //   e             <v>                <v> missing                   ErrorValue
    //
    // No value: no cell at all without a formula (the cell only carries formatting),
    // FormulaWithoutValue with one. A formula's cached value is shown without regard to
    // the cell's number format. So a blank <v> on a shared string cell is an invalid
    // index without a formula, but a formula without value with one.
    void finishCell() {
        CellRecord c;
        c.row = static_cast<std::uint32_t>(row_);
        c.col = static_cast<std::uint16_t>(col_);
        c.flags = 0;
        c.number = 0;
        CellText* value = cellValue();
        if (!value) {
            if (hasF_) {
                c.kind = CellKind::FormulaWithoutValue;
                store(c);
            }
            return;
        }
        if (!value->fits())
            failCell(tooLong("the value"));
        std::string* v = &value->str();
        switch (type_) {
        case CellType::Number:
            c.kind = CellKind::Number;
            c.number = number(*v);
            c.flags = hasF_ ? 0 : static_cast<std::uint8_t>(format_);
            break;
        case CellType::Date:
            c.kind = CellKind::Number;
            c.number = date(*v);
            // The producer stored a date: shown as one even under a general format.
            if (!hasF_)
                c.flags = static_cast<std::uint8_t>(
                    format_ == FormatClass::Time ? FormatClass::Time : FormatClass::Date);
            break;
        case CellType::Shared:
            setShared(c, *v);
            break;
        case CellType::String:
        case CellType::Inline:
            decodeEscapes(*v);
            c.kind = CellKind::Text;
            c.index = sheet_.strings.add(*v);
            break;
        case CellType::Bool:
            c.kind = CellKind::Boolean;
            c.number = boolean(*v);
            break;
        case CellType::Error:
            c.kind = CellKind::ErrorValue;
            c.index = sheet_.strings.add(*v);
            break;
        }
        store(c);
    }

    // The text the current cell's value is read from, or nullptr when it has no value
    // (the table above).
    CellText* cellValue() {
        switch (type_) {
        case CellType::Number:
        case CellType::Date:
        case CellType::Bool:
            return hasV_ && !blank(value_.str()) ? &value_ : nullptr;
        case CellType::Shared:
            return hasV_ && !(hasF_ && blank(value_.str())) ? &value_ : nullptr;
        case CellType::String:
        case CellType::Error:
            return hasV_ ? &value_ : nullptr;
        case CellType::Inline:
            if (hasIs_)
                return &inline_;
            return hasV_ && !hasF_ ? &value_ : nullptr;
        }
        return nullptr;
    }

    double number(std::string_view v) const {
        v = trimXmlSpace(v);
        if (!v.empty() && v.front() == '+')
            v.remove_prefix(1);
        double d = 0;
        if (!parseNumber(v, d))
            failCell("the value " + quoted(v) + " is not a number");
        return d;
    }

    double date(std::string_view v) const {
        const auto serial = parseIsoDate(v, date1904_);
        if (!serial)
            failCell("the value " + quoted(v) + " is not a date");
        return *serial;
    }

    double boolean(std::string_view v) const {
        v = trimXmlSpace(v);
        if (v == "1" || v == "true" || v == "TRUE")
            return 1;
        if (v == "0" || v == "false" || v == "FALSE")
            return 0;
        failCell("the value " + quoted(v) + " is not a logical value");
    }

    void setShared(CellRecord& c, std::string_view v) const {
        std::uint64_t i = 0;
        if (!parseUnsigned(v, i))
            failCell("the shared string index " + quoted(v) + " is not a number");
        if (i >= sharedCount_)
            failCell("shared string " + std::to_string(i) + " does not exist (the workbook has " +
                     std::to_string(sharedCount_) + ")");
        c.kind = CellKind::Text;
        c.flags = CellRecord::kShared;
        c.index = static_cast<std::uint32_t>(i);
    }

    // Adds the cell and widens the sheet's extent to take it in.
    void store(const CellRecord& c) {
        if (++cells_ > maxCells_)
            throw Error("The workbook holds more than " + std::to_string(maxCells_) + " cells");
        sheet_.cells.push(c);
        sheet_.rows = std::max(sheet_.rows, static_cast<int>(c.row) + 1);
        sheet_.cols = std::max(sheet_.cols, static_cast<int>(c.col) + 1);
    }

    const std::string& part_;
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
    CellText value_, inline_;
    ElementPath path_;
};

// ---------------------------------------------------------------------------------------
// Reading a part through a content handler

// Expat's events handed to a content handler in the fast scanner's vocabulary.
template <FastXmlHandler Content> class ExpatFeed : public XmlParser {
public:
    ExpatFeed(const Limits& l, Content& content) : XmlParser(l), content_(content) {}

private:
    void onStart(const XML_Char* name, const XML_Char** atts) override {
        attributes_.clear();
        for (; *atts; atts += 2) {
            const Name a = splitName(atts[0]);
            attributes_.push_back({a.ns, a.local, atts[1]});
        }
        content_.start(splitName(name), attributes_);
    }
    void onEnd(const XML_Char*) override { content_.end(); }
    void onText(const XML_Char* s, int len) override {
        content_.text(std::string_view(s, static_cast<std::size_t>(len)));
    }
    Content& content_;
    std::vector<FastAttribute> attributes_;
};

// A part into the handler `make()` returns: the fast scanner first; when it gives up,
// `drop()` discards what it built and expat reads the part again, for the same content
// or the proper error.
template <class Make, class Drop>
void readContent(Package& pkg, const std::string& part, const Limits& limits,
                 const ReadOptions& options, ReadStats* stats, Make make, Drop drop) {
    if (!options.expatOnly) {
        {
            PartStream in = pkg.open(part);
            auto content = make();
            FastXml scanner(limits, options.fastChunk);
            if (scanner.scan(in, content)) {
                if (stats)
                    ++stats->fastParts;
                return;
            }
        }
        drop();
        if (stats)
            ++stats->fallbackParts;
    }
    auto content = make();
    ExpatFeed<decltype(content)> parser(limits, content);
    PartStream in = pkg.open(part, !options.expatOnly);
    parser.parse(in);
}

} // namespace

void readSharedStrings(Package& pkg, const std::string& part, const Limits& limits,
                       StringPool& pool, const ReadOptions& options, ReadStats* stats) {
    readContent(
        pkg, part, limits, options, stats, [&] { return SharedStringsContent(limits, part, pool); },
        [&] { pool = StringPool(); });
}

void readSheet(Package& pkg, const std::string& part, const Limits& limits, Sheet::Data& sheet,
               const SheetContext& context, const ReadOptions& options, ReadStats* stats) {
    const std::uint64_t cellsBefore = context.cells;
    readContent(
        pkg, part, limits, options, stats,
        [&] { return SheetContent(limits, part, sheet, context); },
        [&] {
            context.cells = cellsBefore;
            sheet.cells = CellStore();
            sheet.strings = StringPool();
            sheet.rows = sheet.cols = 0;
        });
    sheet.cells.finish();
    sheet.strings.shrink();
}

} // namespace xlsx::detail
