// The application object: the title and the default error display.
//
// Qt does not let exceptions cross its event loop, so every event handler of the
// windows runs inside guarded(): an exception that leaves the handler is shown by
// showError() and the handler's window stays as it was. This is the one place where
// the windows catch errors (an import press logs its own, see import_press.cpp).
#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

class VornApplication : public QApplication {
public:
    VornApplication(int& argc, char** argv);
    // The title, derived once from the executable's file name.
    static QString title();
};

namespace error_display {

// Shows the message as the default error display does: a modal message box owned by the
// active window (else the last active one), caption = title, critical icon, one OK. The
// text is the message with its control characters escaped (line breaks and tabs kept; see
// visible_text::Form::Box), with "." appended when it ends in a character above the full
// stop.
void showError(const QString& message);

// Tests replace the message box by a recorder of (caption, text). Pass {} to restore.
using Recorder = std::function<void(const QString& caption, const QString& text)>;
void setRecorder(Recorder recorder);

} // namespace error_display

// Runs f; an exception leaving it goes to the default error display.
template <class F> void guarded(F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        error_display::showError(QString::fromUtf8(e.what()));
    } catch (...) {
        error_display::showError(QStringLiteral("Unknown error"));
    }
}

// A slot for connect(): calls the handler under guarded().
template <class T> auto handler(T* object, void (T::*method)()) {
    return [object, method] { guarded([&] { (object->*method)(); }); };
}
