#include "spreadsheet.h"

#include "platform.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {
constexpr int kMinColumns = 26;
constexpr int kMinRows = 100;

// Where `text` can be cut so that what is left is still at least `width` pixels wide:
// after as many characters as the narrowest ASCII character (`narrowest` pixels) fits
// into the width, plus one. Marks and format characters, which combine with the
// character before them, and the second halves of surrogate pairs are not counted.
qsizetype cutFor(const QString& text, int width, int narrowest) {
    qsizetype left = width / narrowest + 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isLowSurrogate())
            continue;
        switch (c.category()) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Other_Format:
            continue;
        default:
            if (left-- == 0)
                return i;
        }
    }
    return text.size();
}

// Draws a cell's text cut to what the cell's width can show. The style lays out (shapes)
// all of the text it is given before eliding it at the edge, which for long texts in
// every visible cell made one repaint take seconds; cut, a text that goes on past the
// edge still ends in the style's ellipsis there. (A text of characters narrower than
// any ASCII one, hair spaces say, may end before the edge.) Size hints, for a column
// fitted to its contents, still see the model's whole display text.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.truncate(cutFor(opt.text, opt.rect.width(), narrowest(opt.font)));
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    }

private:
    // The narrowest advance of a printable ASCII character in `font`, in whole pixels
    // rounded down (at least 1), measured once per font.
    int narrowest(const QFont& font) const {
        if (font != font_ || narrowest_ == 0) {
            const QFontMetricsF metrics(font);
            qreal least = std::numeric_limits<qreal>::max();
            for (char16_t c = 0x20; c < 0x7F; ++c)
                least = std::min(least, metrics.horizontalAdvance(QChar(c)));
            font_ = font;
            narrowest_ = std::max(1, static_cast<int>(std::floor(least)));
        }
        return narrowest_;
    }
    mutable QFont font_;
    mutable int narrowest_ = 0;
};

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
    if (!sheet_ || !index.isValid())
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromStdString(
            sheet_->text(index.column(), index.row(), regional_, kDisplayChars));
    if (role != Qt::ToolTipRole)
        return {};
    // Two code units more than shown tell whether the text goes on.
    QString tip = QString::fromStdString(
        sheet_->text(index.column(), index.row(), regional_, kToolTipChars + 2));
    if (tip.size() <= static_cast<qsizetype>(kToolTipChars))
        return tip;
    tip.truncate(static_cast<qsizetype>(kToolTipChars));
    if (tip.back().isHighSurrogate())
        tip.chop(1);
    return tip + QChar(0x2026);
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
    view_->setItemDelegate(new CellDelegate(view_));
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->verticalHeader()->setDefaultSectionSize(20);
    view_->horizontalHeader()->setMaximumSectionSize(
        view_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * kMaxColumnDigits);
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
