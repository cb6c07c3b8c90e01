#include "anchors.h"

#include <QEvent>

namespace anchors {
namespace {

// Watches one parent and lays out its anchored children when it is resized.
class Layouter : public QObject {
public:
    struct Item {
        QWidget* child;
        QRect rect;
        int right;  // distance to the right edge at design size
        int bottom; // distance to the bottom edge at design size
        int edges;
    };

    static constexpr const char* kName = "vorn-anchors";

    explicit Layouter(QWidget* parent) : QObject(parent) {
        setObjectName(QString::fromLatin1(kName));
        parent->installEventFilter(this);
    }

    void add(const Item& item) {
        items_.push_back(item);
        apply(item, static_cast<QWidget*>(parent())->size());
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Resize) {
            const QSize size = static_cast<QWidget*>(parent())->size();
            for (const Item& item : items_)
                apply(item, size);
        }
        return false;
    }

private:
    static void apply(const Item& it, const QSize& parent) {
        QRect r = it.rect;
        if (it.edges & Right) {
            if (it.edges & Left)
                r.setWidth(parent.width() - it.rect.left() - it.right);
            else
                r.moveLeft(parent.width() - it.right - it.rect.width());
        }
        if (it.edges & Bottom) {
            if (it.edges & Top)
                r.setHeight(parent.height() - it.rect.top() - it.bottom);
            else
                r.moveTop(parent.height() - it.bottom - it.rect.height());
        }
        it.child->setGeometry(r);
    }

    std::vector<Item> items_;
};

} // namespace

void place(QWidget* child, const QRect& rect, const QSize& designParent, int edges) {
    QWidget* parent = child->parentWidget();
    // Layouter has no meta-object of its own, so it is found by its name.
    auto* layouter = static_cast<Layouter*>(parent->findChild<QObject*>(
        QString::fromLatin1(Layouter::kName), Qt::FindDirectChildrenOnly));
    if (!layouter)
        layouter = new Layouter(parent); // owned by the parent
    layouter->add({child, rect, designParent.width() - rect.right() - 1,
                   designParent.height() - rect.bottom() - 1, edges});
}

} // namespace anchors
