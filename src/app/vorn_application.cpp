#include "vorn_application.h"

#include "platform.h"
#include "visible_text.h"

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
    // A message box would show nothing or an empty box for a control character, and a
    // bidirectional control would reorder the text: the box shows them escaped, keeping
    // the message's own line breaks and tabs.
    const QString text = platform::withFullStop(QString::fromStdString(
        visible_text::escaped(message.toStdString(), visible_text::Form::Box)));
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
