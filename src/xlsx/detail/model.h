// What a loaded workbook keeps: compact cell records and string pools.
#pragma once

#include "numfmt.h"
#include "xlsx.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx::detail {

// Texts stored back to back in one buffer, addressed by index.
class StringPool {
public:
    std::uint32_t add(std::string_view s) {
        if (starts_.empty())
            starts_.push_back(0);
        data_.append(s);
        starts_.push_back(data_.size());
        return static_cast<std::uint32_t>(starts_.size() - 2);
    }
    std::string_view get(std::uint32_t i) const {
        return std::string_view(data_).substr(starts_[i], starts_[i + 1] - starts_[i]);
    }
    std::size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }
    std::size_t bytes() const {
        return data_.capacity() + starts_.capacity() * sizeof(std::uint64_t);
    }
    void shrink() {
        data_.shrink_to_fit();
        starts_.shrink_to_fit();
    }

private:
    std::string data_;
    std::vector<std::uint64_t> starts_;
};

// One filled cell in 16 bytes. `number` holds numbers and booleans (0/1); `index` a
// string: in the workbook's shared strings when shared() is set, else in the sheet's pool.
struct CellRecord {
    std::uint32_t row;
    std::uint16_t col;
    CellKind kind;
    std::uint8_t flags; // bits 0-1: FormatClass of a Number; bit 2: shared string
    union {
        double number;
        std::uint32_t index;
    };
    static constexpr std::uint8_t kShared = 4;
    FormatClass format() const { return static_cast<FormatClass>(flags & 3); }
    bool shared() const { return flags & kShared; }
    std::uint64_t key() const { return (std::uint64_t{row} << 16) | col; }
};
static_assert(sizeof(CellRecord) == 16);

// Cells in fixed-size chunks: appending never moves what is stored, so memory grows by
// one chunk at a time instead of doubling a vector. Sorted by (row, col) after finish().
class CellStore {
public:
    void push(const CellRecord& c) {
        if ((size_ & kMask) == 0)
            chunks_.push_back(std::make_unique_for_overwrite<CellRecord[]>(kChunk));
        if (size_ > 0 && c.key() <= lastKey_)
            unordered_ = true;
        lastKey_ = c.key();
        chunks_.back()[size_ & kMask] = c;
        ++size_;
    }
    std::size_t size() const { return size_; }
    const CellRecord& operator[](std::size_t i) const { return chunks_[i >> kBits][i & kMask]; }
    static constexpr std::size_t npos = ~std::size_t{0};
    // Sorts by row and column when the sheet listed its cells out of order (of two cells
    // at one place the later wins, as a spreadsheet program that overwrote it would
    // show), then indexes where each row starts.
    void finish();
    // The cell at (row, col) or nullptr: the row by a binary search of the row index,
    // then the column by a binary search of the row's cells.
    const CellRecord* find(std::uint32_t row, std::uint16_t col) const {
        const std::size_t i = findIndex(row, col);
        return i == npos ? nullptr : &(*this)[i];
    }
    std::size_t findIndex(std::uint32_t row, std::uint16_t col) const; // npos when missing
    std::size_t bytes() const {
        return chunks_.size() * kChunk * sizeof(CellRecord) + rows_.capacity() * sizeof(RowEntry);
    }

private:
    void sort();
    static constexpr std::size_t kBits = 12;
    static constexpr std::size_t kChunk = std::size_t{1} << kBits;
    static constexpr std::size_t kMask = kChunk - 1;
    std::vector<std::unique_ptr<CellRecord[]>> chunks_;
    std::size_t size_ = 0;
    std::uint64_t lastKey_ = 0;
    bool unordered_ = false;
    // One entry per row that holds cells (so a sheet with one cell in its last row
    // costs one entry, not a million): the row and the index of its first cell.
    struct RowEntry {
        std::uint32_t row;
        std::uint32_t first;
    };
    std::vector<RowEntry> rows_;
};

struct SharedData {
    StringPool sharedStrings;
    bool date1904 = false;
};

} // namespace xlsx::detail

namespace xlsx {

struct Sheet::Data {
    std::string name;
    detail::CellStore cells;
    detail::StringPool strings; // inline strings, formula strings, error literals
    std::shared_ptr<const detail::SharedData> shared;
    int rows = 0;
    int cols = 0;
};

struct Workbook::Data {
    std::vector<Sheet> sheets;
    std::shared_ptr<const detail::SharedData> shared;
};

} // namespace xlsx
