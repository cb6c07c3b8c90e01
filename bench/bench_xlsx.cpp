// The workbook reader on generated workbooks of 10,000, 100,000 and 1,000,000 cells
// (shared strings, numbers, decimals with a number format, dates), beside the floor:
// libzip alone inflating the same parts, measured in the same run.
//
// BM_Inflate/N  : open the package and inflate every part (the floor).
// BM_Expat/N    : the same, each part also through a namespace-aware expat parser with
//                 empty handlers: what the XML tokenizer alone costs on top.
// BM_Reader/N   : Workbook::fromBytes plus every filled cell's text().
//                 Its counter expat_path_ms: the same with the worksheet parts read by
//                 expat instead of the reader's fast scanner (best of three).
// BM_Reader's counters: floor_ms, expat_floor_ms and reader_ms (best of the runs),
// ratio = reader/floor, ratio_to_expat = reader/expat floor,
// peak_B_per_cell = the heap's high-water mark during load and texts above where it
// started, per filled cell, with the shared strings' own bytes taken off; sst_bytes.
#include "reader.h"
#include "regional.h"
#include "xlsx.h"
#include "xlsx_writer.h"

#include <benchmark/benchmark.h>
#include <expat.h>
#include <malloc.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

// ---------------------------------------------------------------------------------------
// Heap accounting: every operator new/delete of this process.

namespace {
// Bytes currently held through operator new, counted as malloc_usable_size so that each block adds
// and removes the same amount whatever size was asked for.
std::atomic<long long> gLive{0};
// Highest value gLive reached since BM_Reader last reset it.
std::atomic<long long> gPeak{0};

// A zero-byte request asks malloc for one byte, since malloc(0) may return null and a null here is
// taken for failure.
void* counted(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    // Counts the usable size rather than n because the delete side sees only the pointer and must
    // subtract the same number.
    const long long now = gLive += static_cast<long long>(malloc_usable_size(p));
    long long peak = gPeak.load();
    // Raises the peak only while now is above it; a failed compare_exchange_weak reloads peak, so
    // the loop also ends once another thread has stored a higher value.
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void uncounted(void* p) {
    if (p) {
        gLive -= static_cast<long long>(malloc_usable_size(p));
        std::free(p);
    }
}
} // namespace

// Replacing the global operators counts every allocation made through new in the process; memory
// that C libraries take straight from malloc is not counted here.
void* operator new(std::size_t n) {
    return counted(n);
}
void* operator new[](std::size_t n) {
    return counted(n);
}
void operator delete(void* p) noexcept {
    uncounted(p);
}
void operator delete[](void* p) noexcept {
    uncounted(p);
}
void operator delete(void* p, std::size_t) noexcept {
    uncounted(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    uncounted(p);
}

namespace {

// A generated package and what it holds; cells counts only full rows of ten.
struct Generated {
    std::string bytes;
    long long cells = 0;
    long long sstBytes = 0; // what the reader's string table needs for the shared strings
};

// Ten columns per row: shared string, integer, decimal (#,##0.00), date (14), ...
const Generated& workbook(long long cells) {
    // Each size is generated once per process and shared by all three benchmarks; the returned
    // references stay valid because std::map never moves its nodes on insert.
    static std::map<long long, Generated> cache;
    auto it = cache.find(cells);
    if (it != cache.end())
        return it->second;

    xlsxtest::WorkbookSpec book;
    // A three-cell seed sheet, so that buildParts writes a styles part holding the date and
    // #,##0.00 formats; its sheet part is replaced below.
    book.sheets.push_back({"Factura",
                           {{"A1", xlsxtest::text("s")},
                            {"B1", xlsxtest::number(1, 14)},
                            {"C1", xlsxtest::number(1, "#,##0.00")}}});
    xlsxtest::Parts parts = xlsxtest::buildParts(book); // xf 1: date, xf 2: #,##0.00

    // A quarter of the cells, at least 1 and at most 10,000: 10,000 cells give 2,500 distinct
    // strings, while both 100,000 and 1,000,000 give 10,000.
    const long long distinct = std::max(1LL, std::min(cells / 4, 10'000LL));
    std::string sst = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst "
                      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    Generated g;
    for (long long i = 0; i < distinct; ++i) {
        const std::string s = "Articol " + std::to_string(i) + " energie activa";
        sst += "<si><t>" + s + "</t></si>";
        g.sstBytes += static_cast<long long>(s.size()) + 8;
    }
    sst += "</sst>";

    std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
                        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships\"><dimension ref=\"A1:J1\"/><sheetData>";
    // Ten cells per row: 10,000 cells give 1,000 rows.
    const long long rows = cells / 10;
    // Reserved at 40 bytes per cell, so that the sheet text, which runs to tens of megabytes for a
    // million cells, is not regrown again and again while it is built.
    sheet.reserve(static_cast<std::size_t>(cells) * 40);
    for (long long r = 1; r <= rows; ++r) {
        const std::string row = std::to_string(r);
        sheet += "<row r=\"" + row + "\" spans=\"1:10\">";
        for (int c = 0; c < 10; ++c) {
            const std::string ref = std::string(1, static_cast<char>('A' + c)) + row;
            // Unique for each cell: C3 has r = 3 and c = 2, so k = 32.
            const long long k = r * 10 + c;
            // c % 4 over columns 0 to 9 gives shared strings in A, E and I, integers in B, F and
            // J, decimals in C and G, and dates in D and H.
            switch (c % 4) {
            case 0:
                sheet +=
                    "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(k % distinct) + "</v></c>";
                break;
            case 1:
                sheet += "<c r=\"" + ref + "\"><v>" + std::to_string(k) + "</v></c>";
                break;
            // For C3 (k = 32) this writes 32.32, the value of k % 100000, a point, then the value
            // of k % 97.
            case 2:
                sheet += "<c r=\"" + ref + "\" s=\"2\"><v>" + std::to_string(k % 100000) + "." +
                         std::to_string(k % 97) + "</v></c>";
                break;
            case 3:
                // A serial number from 40000 up; whenever k is not a multiple of 3, .5 is added,
                // so two cells in three also carry a time of day.
                sheet += "<c r=\"" + ref + "\" s=\"1\"><v>" + std::to_string(40000 + k % 9000) +
                         (k % 3 ? ".5" : "") + "</v></c>";
                break;
            }
        }
        sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";
    // Puts the generated sheet in place of the seed's sheet and adds the generated shared strings.
    xlsxtest::part(parts, "xl/worksheets/sheet1.xml") = std::move(sheet);
    xlsxtest::setPart(parts, "xl/sharedStrings.xml", std::move(sst));
    g.bytes = xlsxtest::zip(parts);
    // A requested size that is not a multiple of ten counts only full rows, so the per-cell
    // figures divide by the cells actually written.
    g.cells = rows * 10;
    return cache.emplace(cells, std::move(g)).first->second;
}

// The floor: libzip inflating every part of the package.
std::size_t inflateAll(const std::string& bytes) {
    // Static and shared by every call; its contents are thrown away, and only the byte counts
    // matter.
    static char buffer[256 * 1024];
    zip_error_t err;
    zip_error_init(&err);
    // A freep of 0 leaves the string's memory with its owner; the opened archive takes the source,
    // and zip_discard releases both without writing anything.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    std::size_t total = 0;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        // Reads until zip_fread returns 0 at the end of the entry, or -1 on error.
        for (zip_int64_t got; (got = zip_fread(f, buffer, sizeof buffer)) > 0;)
            total += static_cast<std::size_t>(got);
        zip_fclose(f);
    }
    zip_discard(z);
    return total;
}

// Inflate plus expat with handlers that do nothing.
std::size_t expatAll(const std::string& bytes) {
    static char buffer[256 * 1024];
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    std::size_t elements = 0;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        // A namespace-aware parser: each element name arrives as its namespace URI and local name
        // joined by the byte 1, as the reader's expat path also parses.
        XML_Parser p = XML_ParserCreateNS(nullptr, '\x01');
        XML_SetUserData(p, &elements);
        XML_SetElementHandler(
            p, [](void* u, const XML_Char*, const XML_Char**) { ++*static_cast<std::size_t*>(u); },
            [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(p, [](void*, const XML_Char*, int) {});
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        for (zip_int64_t got; (got = zip_fread(f, buffer, sizeof buffer)) > 0;)
            XML_Parse(p, buffer, static_cast<int>(got), 0);
        // The empty final call ends the part so expat finishes its work; parse results are not
        // checked, since only the time counts.
        XML_Parse(p, "", 0, 1);
        zip_fclose(f);
        XML_ParserFree(p);
    }
    zip_discard(z);
    return elements;
}

// Sums the length of every filled cell's text, so the texts are built and used and the measured
// work cannot be skipped.
std::size_t readAll(const std::string& bytes, bool expatOnly = false) {
    const xlsx::Regional& regional = xlsxtest::kRo;
    xlsx::detail::ReadOptions options;
    options.expatOnly = expatOnly;
    const xlsx::Workbook wb = xlsx::detail::readWorkbook(bytes, {}, options);
    std::size_t total = 0;
    const xlsx::Sheet& s = wb.sheet(0);
    s.forEachFilled([&](int col, int row) { total += s.text(col, row, regional).size(); });
    return total;
}

// Times a single call and passes its result to DoNotOptimize.
double seconds(auto&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Inflate(benchmark::State& state) {
    const Generated& g = workbook(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(inflateAll(g.bytes));
    state.counters["cells"] = static_cast<double>(g.cells);
    state.counters["package_KiB"] = static_cast<double>(g.bytes.size()) / 1024;
    // Taken from one more untimed call after the loop.
    state.counters["inflated_MiB"] = static_cast<double>(inflateAll(g.bytes)) / (1 << 20);
}

void BM_Expat(benchmark::State& state) {
    const Generated& g = workbook(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(expatAll(g.bytes));
    state.counters["cells"] = static_cast<double>(g.cells);
}

void BM_Reader(benchmark::State& state) {
    const Generated& g = workbook(state.range(0));
    // Starting at 1e9 seconds, each first measurement replaces the value.
    double floor = 1e9, expat = 1e9, expatPath = 1e9;
    // Floor and expat floor are timed in turns, five times each, and the slower expat reader path
    // three times; each counter keeps the best.
    for (int i = 0; i < 5; ++i) {
        floor = std::min(floor, seconds([&] { return inflateAll(g.bytes); }));
        expat = std::min(expat, seconds([&] { return expatAll(g.bytes); }));
        if (i < 3)
            expatPath = std::min(expatPath, seconds([&] { return readAll(g.bytes, true); }));
    }

    // Memory: one load outside the timed loop, the heap's peak above its start.
    const long long before = gLive.load();
    // The peak is reset to the live bytes, so the high-water mark read afterwards reflects only
    // this load and its texts.
    gPeak = before;
    // mallinfo2 also sees allocations made directly with malloc; retained is the rise in bytes in
    // use, including mmapped blocks, between here and just after the load.
    const struct mallinfo2 m0 = mallinfo2();
    long long retained = 0;
    {
        // Scoped, so the workbook is freed at the closing brace; the peak already holds its
        // high-water mark.
        const xlsx::Workbook wb = xlsx::Workbook::fromBytes(g.bytes);
        const struct mallinfo2 m1 = mallinfo2();
        retained = static_cast<long long>(m1.uordblks + m1.hblkhd) -
                   static_cast<long long>(m0.uordblks + m0.hblkhd);
        const xlsx::Regional& regional = xlsxtest::kRo;
        std::size_t total = 0;
        const xlsx::Sheet& s = wb.sheet(0);
        s.forEachFilled([&](int col, int row) { total += s.text(col, row, regional).size(); });
        benchmark::DoNotOptimize(total);
    }
    const long long peak = gPeak.load() - before;

    double best = 1e9;
    // Each iteration's own time is handed to SetIterationTime, so only readAll is timed; best is
    // kept apart for reader_ms.
    for (auto _ : state) {
        const double t = seconds([&] { return readAll(g.bytes); });
        best = std::min(best, t);
        state.SetIterationTime(t);
    }
    state.counters["cells"] = static_cast<double>(g.cells);
    state.counters["floor_ms"] = floor * 1e3;
    state.counters["reader_ms"] = best * 1e3;
    state.counters["ratio"] = best / floor;
    state.counters["expat_floor_ms"] = expat * 1e3;
    state.counters["ratio_to_expat"] = best / expat;
    state.counters["expat_path_ms"] = expatPath * 1e3;
    state.counters["sst_bytes"] = static_cast<double>(g.sstBytes);
    // The shared strings' own bytes are taken off before dividing by cells, leaving the memory
    // each cell costs.
    state.counters["peak_B_per_cell"] =
        static_cast<double>(peak - g.sstBytes) / static_cast<double>(g.cells);
    state.counters["retained_B_per_cell"] =
        static_cast<double>(retained - g.sstBytes) / static_cast<double>(g.cells);
}

} // namespace

BENCHMARK(BM_Inflate)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expat)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
// UseManualTime makes the framework report the times given to SetIterationTime.
BENCHMARK(BM_Reader)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

BENCHMARK_MAIN();
