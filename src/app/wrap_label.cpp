/*
 * Lays the label's text out with QTextLayout, breaking lines at word boundaries where it can and
 * anywhere else where it must. The height for a width, the list of drawn lines and painting all go
 * through that one layout routine, so they agree line for line.
 */
#include "wrap_label.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

int WrapLabel::layOut(QTextLayout& layout, int width) const {
    const QMargins m = contentsMargins();
    // Never narrower than one pixel: a 10-pixel label with contents margins of 4 and 4 and
    // margin() 2 gives 10 - 8 - 4 = -2, which becomes 1.
    const qreal lineWidth = std::max(1, width - m.left() - m.right() - 2 * margin());
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setText(text());
    layout.setFont(font());
    layout.setTextOption(option);
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    // The lines' heights are summed, rounded up and given their margins back: lines of 14.4 and
    // 14.4 pixels make 28.8, which becomes 29 plus the margins.
    return static_cast<int>(std::ceil(y)) + m.top() + m.bottom() + 2 * margin();
}

QStringList WrapLabel::lines(int width) const {
    QTextLayout layout;
    layOut(layout, width);
    QStringList out;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        out << text().mid(line.textStart(), line.textLength());
    }
    return out;
}

int WrapLabel::heightForWidth(int width) const {
    QTextLayout layout;
    return layOut(layout, width);
}

void WrapLabel::paintEvent(QPaintEvent*) {
    QTextLayout layout;
    layOut(layout, width());
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    // The drawing starts inside the same margins that layOut() took off the width.
    layout.draw(&painter, r.topLeft());
}
