// A label that wraps its text to its width and grows downwards: lines break between words
// where they can, and inside a word that is wider than the label (a database name has no
// blanks). heightForWidth() is the height of the wrapped lines.
#pragma once

#include <QLabel>
#include <QStringList>

class QTextLayout;

class WrapLabel : public QLabel {
public:
    using QLabel::QLabel;

    // The text's lines as they are drawn in a label `width` pixels wide.
    QStringList lines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out in `width` pixels (contents margins taken off) and returns its
    // height in pixels.
    int layOut(QTextLayout& layout, int width) const;
};
