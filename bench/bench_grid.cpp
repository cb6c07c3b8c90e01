// One repaint of the spreadsheet view's grid (TSpreadSheet, on Qt's offscreen platform
// unless QT_QPA_PLATFORM says otherwise) in a 1920 x 1080 window whose every visible cell
// is filled, beside the same viewport of short texts (the floor).
//
// BM_Repaint/short : every visible cell holds about ten characters (the floor).
// BM_Repaint/max   : every visible cell holds 32767 characters, as many as a cell can
//                    hold: words with spaces, so the text could wrap and elide.
// BM_Repaint/lines : the same length made of short lines (a line break every 8 characters).
// Counters: cells = the visible cells painted; ratio (max and lines) = the time over
// the floor's, measured in the same run.
#include "spreadsheet.h"
#include "xlsx.h"
#include "xlsx_writer.h"

#include <QApplication>
#include <QHeaderView>
#include <QPixmap>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

enum Fill { Short, Max, Lines };

// The visible part of a 1920 x 1080 window: 100-pixel columns, 20-pixel rows.
constexpr int kCols = 20;
constexpr int kRows = 55;

std::string cellText(Fill fill, const std::string& ref) {
    if (fill == Short)
        return "Text " + ref;
    const std::string word = fill == Lines ? "energie\n" : "energie ";
    std::string s = ref + " ";
    while (s.size() + word.size() <= xlsx::kMaxCellChars)
        s += word;
    s.append(xlsx::kMaxCellChars - s.size(), 'x');
    return s;
}

xlsx::Workbook filled(Fill fill) {
    xlsxtest::WorkbookSpec book;
    book.sheets.push_back({"Factura", {}});
    for (int r = 1; r <= kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
            const std::string ref = xlsx::columnName(c) + std::to_string(r);
            book.sheets[0].cells[ref] = xlsxtest::inlineText(cellText(fill, ref));
        }
    return xlsx::Workbook::fromBytes(xlsxtest::build(book));
}

// Seconds per repaint of the floor, for the ratio.
double gFloorSeconds = 0;

void BM_Repaint(benchmark::State& state, Fill fill) {
    TSpreadSheet sheet;
    sheet.setWorkbook(filled(fill));
    sheet.resize(1920, 1080);
    sheet.show();
    QApplication::processEvents();
    QWidget* viewport = sheet.view()->viewport();
    const int visible = (sheet.view()->columnAt(viewport->width() - 1) + 1) *
                        (sheet.view()->rowAt(viewport->height() - 1) + 1);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QPixmap pixmap = viewport->grab(); // paints every visible cell
        benchmark::DoNotOptimize(pixmap);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double perRepaint = seconds / static_cast<double>(state.iterations());
    if (fill == Short)
        gFloorSeconds = perRepaint;
    else if (gFloorSeconds > 0)
        state.counters["ratio"] = perRepaint / gFloorSeconds;
    state.counters["cells"] = visible;
}

} // namespace

BENCHMARK_CAPTURE(BM_Repaint, short, Short)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Repaint, max, Max)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Repaint, lines, Lines)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
