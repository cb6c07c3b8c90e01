#include "spreadsheet.h"

#include "platform.h"

#include <QHeaderView>
#include <QTabBar>
#include <QTableView>
#include <QVBoxLayout>

#include <stdexcept>

namespace {
constexpr int kMinColumns = 26;
constexpr int kMinRows = 100;
} // namespace

SpreadsheetModel::SpreadsheetModel(QObject* parent) : QAbstractTableModel(parent) {}

void SpreadsheetModel::setSheet(const xlsx::Sheet* sheet, const xlsx::Regional& regional) {
    beginResetModel();
    sheet_ = sheet;
    regional_ = regional;
    endResetModel();
}

int SpreadsheetModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return std::max(kMinRows, sheet_ ? sheet_->rowCount() : 0);
}

int SpreadsheetModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return std::max(kMinColumns, sheet_ ? sheet_->columnCount() : 0);
}

QVariant SpreadsheetModel::data(const QModelIndex& index, int role) const {
    if (!sheet_ || !index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    return QString::fromStdString(sheet_->text(index.column(), index.row(), regional_));
}

QVariant SpreadsheetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || section < 0)
        return {};
    if (orientation == Qt::Horizontal)
        return QString::fromStdString(xlsx::columnName(section));
    return section + 1;
}

Qt::ItemFlags SpreadsheetModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled; // never editable
}

TSpreadSheet::TSpreadSheet(QWidget* parent)
    : QWidget(parent), workbook_(xlsx::Workbook::blank()), view_(new QTableView(this)),
      tabs_(new QTabBar(this)), model_(new SpreadsheetModel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view_, 1);
    layout->addWidget(tabs_);
    tabs_->setShape(QTabBar::RoundedSouth);
    tabs_->setExpanding(false);
    view_->setModel(model_);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->verticalHeader()->setDefaultSectionSize(20);
    connect(tabs_, &QTabBar::currentChanged, this, [this](int i) {
        if (i >= 0 && i != active_)
            setActiveSheet(i);
    });
    showWorkbook();
}

void TSpreadSheet::setWorkbook(xlsx::Workbook workbook) {
    model_->setSheet(nullptr, {}); // the model must not point into the old workbook
    workbook_ = std::move(workbook);
    active_ = 0;
    showWorkbook();
}

void TSpreadSheet::setActiveSheet(int index) {
    if (index < 0 || index >= workbook_.sheetCount())
        throw std::out_of_range("Sheet index out of range");
    active_ = index;
    model_->setSheet(&workbook_.sheet(active_), platform::systemRegional());
    tabs_->setCurrentIndex(index);
}

void TSpreadSheet::showWorkbook() {
    const QSignalBlocker block(tabs_);
    while (tabs_->count() > 0)
        tabs_->removeTab(0);
    for (int i = 0; i < workbook_.sheetCount(); ++i)
        tabs_->addTab(QString::fromStdString(workbook_.sheet(i).name()));
    setActiveSheet(active_);
}
