/*
 * Answers Sheet and Workbook queries from loaded cell data and parses cell references. CellStore
 * receives cell records through push; finish, which must run before any lookup, sorts out-of-order
 * input, keeps only the last record for each key, and builds rows_, the index of each row's first
 * cell. A lookup binary-searches rows_ and then the columns inside that row, after first trying a
 * per-thread memory of the last hit. Sheet::text turns a record into text from its kind, its
 * format class and the SharedData the sheet shares with its workbook.
 */
#include "celltext.h"
#include "model.h"
#include "text.h"

#include <algorithm>

namespace xlsx {

using namespace detail;

namespace detail {

// Each rows_ entry holds a row and the index of its first cell. For cells (r0,c0), (r0,c2),
// (r3,c1), rows_ becomes {0,0}, {3,2}.
void CellStore::finish() {
    if (unordered_)
        sort();
    rows_.clear();
    for (std::size_t i = 0; i < size_; ++i)
        if (rows_.empty() || rows_.back().row != (*this)[i].row)
            rows_.push_back({(*this)[i].row, static_cast<std::uint32_t>(i)});
    rows_.shrink_to_fit();
}

// The stable sort keeps the read order among equal keys, so keeping the last record of each run
// keeps the value read last: A1 read as 5 and then as 7 stays 7.
void CellStore::sort() {
    std::vector<CellRecord> all;
    all.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i)
        all.push_back((*this)[i]);
    std::stable_sort(all.begin(), all.end(),
                     [](const CellRecord& a, const CellRecord& b) { return a.key() < b.key(); });
    // Of equal keys the last one read is the last of its run.
    std::size_t out = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i + 1 < all.size() && all[i + 1].key() == all[i].key())
            continue;
        all[out++] = all[i];
    }
    // The store is emptied and refilled through push with the sorted, deduplicated records, and
    // unordered_ is cleared so the sort is not repeated.
    chunks_.clear();
    size_ = 0;
    unordered_ = false;
    for (std::size_t i = 0; i < out; ++i)
        push(all[i]);
}

// Finds the row with lower_bound, then binary-searches the columns in [first of this row, first of
// the next row). This relies on the column order within a row that finish leaves.
std::size_t CellStore::findIndex(std::uint32_t row, std::uint16_t col) const {
    const auto r = std::lower_bound(rows_.begin(), rows_.end(), row,
                                    [](const RowEntry& e, std::uint32_t v) { return e.row < v; });
    if (r == rows_.end() || r->row != row)
        return npos;
    std::size_t lo = r->first;
    // The last row's range ends at size_.
    const std::size_t end = r + 1 == rows_.end() ? size_ : (r + 1)->first;
    std::size_t hi = end;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if ((*this)[mid].col < col)
            lo = mid + 1;
        else
            hi = mid;
    }
    // lo is the first cell whose column is not less than col, so an exact match is still needed.
    if (lo < end && (*this)[lo].col == col)
        return lo;
    return npos;
}

} // namespace detail

// ---------------------------------------------------------------------------------------

Sheet::Sheet(std::unique_ptr<Data> d) : d_(std::move(d)) {}
Sheet::~Sheet() = default;
Sheet::Sheet(Sheet&&) noexcept = default;
Sheet& Sheet::operator=(Sheet&&) noexcept = default;

const std::string& Sheet::name() const {
    return d_->name;
}
int Sheet::rowCount() const {
    return d_->rows;
}
int Sheet::columnCount() const {
    return d_->cols;
}

namespace {

// Callers mostly walk the cells in order (forEachFilled, then kind/text of each): the
// cell after the one found last, remembered per thread, is tried before a search.
struct LastHit {
    // The store pointer ties the index to one CellStore, so a hit remembered for another sheet is
    // never used here. Being thread_local, each thread keeps its own hit.
    const CellStore* store = nullptr;
    std::size_t index = 0;
};
thread_local LastHit lastHit;

const CellRecord* lookup(const Sheet::Data& d, int col, int row) {
    // Any place outside the filled extent has no cell, so the search is skipped.
    if (col < 0 || row < 0 || col >= d.cols || row >= d.rows)
        return nullptr;
    const auto r = static_cast<std::uint32_t>(row);
    const auto c = static_cast<std::uint16_t>(col);
    if (lastHit.store == &d.cells) {
        // Only the last hit and the cell after it are tried. A repeat lookup of the same cell
        // (kind, then text) or of the next cell in forEachFilled order needs no search.
        for (std::size_t i = lastHit.index; i < lastHit.index + 2 && i < d.cells.size(); ++i)
            if (d.cells[i].row == r && d.cells[i].col == c) {
                lastHit.index = i;
                return &d.cells[i];
            }
    }
    const std::size_t i = d.cells.findIndex(r, c);
    if (i == CellStore::npos)
        return nullptr;
    lastHit = {&d.cells, i};
    return &d.cells[i];
}

} // namespace

CellKind Sheet::kind(int col, int row) const {
    const CellRecord* c = lookup(*d_, col, row);
    return c ? c->kind : CellKind::Empty;
}

std::string Sheet::text(int col, int row, const Regional& regional) const {
    const CellRecord* c = lookup(*d_, col, row);
    if (!c)
        return {};
    // Every kind other than Number returns inside the switch; a number falls through to
    // formatting.
    switch (c->kind) {
    case CellKind::Empty:
    case CellKind::FormulaWithoutValue:
        return {};
    case CellKind::Text:
        return std::string(c->shared() ? d_->shared->sharedStrings.get(c->index)
                                       : d_->strings.get(c->index));
    case CellKind::ErrorValue:
        return std::string(d_->strings.get(c->index));
    case CellKind::Boolean:
        // Any nonzero stored number counts as TRUE.
        return c->number != 0 ? "TRUE" : "FALSE";
    case CellKind::Number:
        break;
    }
    const FormatClass f = c->format();
    // A non-General format with a serial that serialToDateTime accepts is shown as a date or time;
    // otherwise the General number is used. With a date format, 45000.5 gives the date, a space
    // and the time, 45000 gives the date alone, and a Time format gives the time alone.
    if (f != FormatClass::General) {
        if (const auto t = serialToDateTime(c->number, d_->shared->date1904)) {
            std::string out;
            if (f == FormatClass::Time) {
                appendQt(out, regional.longTimeFormat, *t);
                return out;
            }
            appendQt(out, regional.shortDateFormat, *t);
            if (!t->midnight()) {
                out += ' ';
                appendQt(out, regional.longTimeFormat, *t);
            }
            return out;
        }
    }
    return formatGeneral(c->number, regional.decimalSeparator);
}

std::string Sheet::text(int col, int row, const Regional& regional, std::size_t maxChars) const {
    const CellRecord* c = lookup(*d_, col, row);
    // A text cell is cut straight from the stored string, so a long text is never copied whole.
    if (c && c->kind == CellKind::Text)
        return std::string(utf16Prefix(c->shared() ? d_->shared->sharedStrings.get(c->index)
                                                   : d_->strings.get(c->index),
                                       maxChars));
    std::string s = text(col, row, regional); // short: a number, date, error or boolean
    // The result is cut at a character boundary given by utf16Prefix.
    s.resize(utf16Prefix(s, maxChars).size());
    return s;
}

void Sheet::forEachFilled(const std::function<void(int col, int row)>& f) const {
    const std::size_t n = d_->cells.size();
    // Cells are visited in storage order, which is row and then column once finish has run.
    for (std::size_t i = 0; i < n; ++i) {
        const CellRecord& c = d_->cells[i];
        f(c.col, static_cast<int>(c.row));
    }
}

// ---------------------------------------------------------------------------------------

Workbook::Workbook(std::unique_ptr<Data> d) : d_(std::move(d)) {}
Workbook::~Workbook() = default;
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;

Workbook Workbook::blank() {
    auto data = std::make_unique<Data>();
    data->shared = std::make_shared<SharedData>();
    auto sheet = std::make_unique<Sheet::Data>();
    sheet->name = "Sheet1";
    sheet->shared = data->shared;
    data->sheets.emplace_back(std::move(sheet));
    return Workbook(std::move(data));
}

int Workbook::sheetCount() const {
    return static_cast<int>(d_->sheets.size());
}

const Sheet& Workbook::sheet(int index) const {
    if (index < 0 || index >= sheetCount())
        throw Error("The workbook has no sheet " + std::to_string(index + 1) + " (it has " +
                    std::to_string(sheetCount()) + ")");
    return d_->sheets[static_cast<std::size_t>(index)];
}

bool Workbook::date1904() const {
    return d_->shared->date1904;
}

// ---------------------------------------------------------------------------------------

std::string columnName(int col) {
    if (col < 0)
        return {};
    std::string out;
    // Bijective base 26 on the 1-based column: col 27 gives c = 28, last letter 'B', then c = 1
    // gives 'A', so the result is "AB".
    for (int c = col + 1; c > 0; c = (c - 1) / 26)
        out.insert(out.begin(), static_cast<char>('A' + (c - 1) % 26));
    return out;
}

bool parseCellRef(std::string_view ref, int& col, int& row) {
    std::size_t i = 0;
    int c = 0;
    // Up to four letters are read, so a fourth letter leaves i at 4 and is rejected. "XFD" gives
    // 24·676 + 6·26 + 4 = 16384, the largest column allowed; "$A$1" fails because it starts with
    // no letter.
    while (i < ref.size() && i < 4) {
        char ch = ref[i];
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
        if (ch < 'A' || ch > 'Z')
            break;
        c = c * 26 + (ch - 'A' + 1);
        ++i;
    }
    if (i == 0 || i > 3 || c > 16384)
        return false;
    const std::size_t digitsStart = i;
    // The row must start with a nonzero digit, so "A", "A0" and "A01" are refused.
    if (i >= ref.size() || ref[i] == '0')
        return false;
    long r = 0;
    for (; i < ref.size(); ++i) {
        // An eighth digit is refused before r can grow further, and any non-digit such as ':' in
        // "A1:B2" fails the whole reference.
        if (ref[i] < '0' || ref[i] > '9' || i - digitsStart >= 7)
            return false;
        r = r * 10 + (ref[i] - '0');
    }
    if (r > 1'048'576)
        return false;
    col = c - 1;
    row = static_cast<int>(r - 1);
    return true;
}

} // namespace xlsx
