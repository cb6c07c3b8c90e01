#include "vorn_application.h"

#include "platform.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

VornApplication::VornApplication(int& argc, char** argv) : QApplication(argc, argv) {
    title(); // derived once, at start-up
}

QString VornApplication::title() {
    return platform::currentApplicationTitle();
}

namespace error_display {
namespace {
Recorder& recorder() {
    static Recorder r;
    return r;
}
QPointer<QWidget>& lastActive() {
    static QPointer<QWidget> w;
    return w;
}
} // namespace

void setRecorder(Recorder r) {
    recorder() = std::move(r);
}

void showError(const QString& message) {
    const QString text = platform::withFullStop(message);
    const QString caption = VornApplication::title();
    if (recorder()) {
        recorder()(caption, text);
        return;
    }
    if (QWidget* active = QApplication::activeWindow())
        lastActive() = active;
    QWidget* owner = lastActive();
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, owner);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace error_display
