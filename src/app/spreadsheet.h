// The read-only spreadsheet view: a workbook (the only copy of the loaded file's
// content), a table model over its active sheet, and the widget with the grid (column
// letters, row numbers) and the sheet tabs.
#pragma once

#include "xlsx.h"

#include <QAbstractTableModel>
#include <QWidget>

class QTabBar;
class QTableView;

// The active sheet as a table; at least 26 columns and 100 rows, so an empty sheet
// still looks like one.
//
// A cell may hold 32767 characters, far more than a column shows. The display role gives
// the first kDisplayChars of a cell's text, the tool tip role the first kToolTipChars and
// "…" when the text goes on; TSpreadSheet's delegate draws only as much of that as the
// cell's width can show. So neither a call here nor a repaint costs more for a long text
// than for one that fills the column.
class SpreadsheetModel : public QAbstractTableModel {
public:
    // More than the widest column (TSpreadSheet::kMaxColumnDigits) shows of ordinary text.
    static constexpr std::size_t kDisplayChars = 1024;
    static constexpr std::size_t kToolTipChars = 1024;

    explicit SpreadsheetModel(QObject* parent = nullptr);
    void setSheet(const xlsx::Sheet* sheet, const xlsx::Regional& regional);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const xlsx::Sheet* sheet_ = nullptr;
    xlsx::Regional regional_;
};

class TSpreadSheet : public QWidget {
public:
    // The widest a column is let to be, in widths of the digit 0, as in spreadsheet programs.
    static constexpr int kMaxColumnDigits = 255;

    explicit TSpreadSheet(QWidget* parent = nullptr);

    // Replaces the shown workbook (loaded by invoice::openInvoiceWorkbook; a load that
    // fails never gets here, so the previous workbook then stays shown).
    void setWorkbook(xlsx::Workbook workbook);
    const xlsx::Workbook& workbook() const { return workbook_; }
    int activeSheetIndex() const { return active_; }
    void setActiveSheet(int index);
    const xlsx::Sheet& activeSheet() const { return workbook_.sheet(active_); }

    QTableView* view() const { return view_; }
    QTabBar* tabs() const { return tabs_; }
    SpreadsheetModel* model() const { return model_; }

private:
    void showWorkbook();

    xlsx::Workbook workbook_;
    int active_ = 0;
    QTableView* view_;
    QTabBar* tabs_;
    SpreadsheetModel* model_;
};
