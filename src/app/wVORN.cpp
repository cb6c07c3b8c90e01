// wVORN: logs the user into the company's database and imports client electricity
// invoices from .xlsx workbooks.
#include "pg.h"
#include "u_fMenuVorn.h"
#include "visible_text.h"
#include "vorn_application.h"
#include "vorn_objects.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <memory>

#ifdef _WIN32
#include <QFileInfo>

#include <cxxabi.h>
#include <typeinfo>
#include <windows.h>

namespace {
// The fatal error box of a failed start-up: task-modal, the error icon, naming the
// exception's class, the module and the message.
void showFatalStartupBox(const std::exception& e, const QString& text) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    const QString cls = QString::fromUtf8(status == 0 && demangled ? demangled : typeid(e).name());
    std::free(demangled);
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString body = QStringLiteral("Exception %1 in module %2.\n\n%3").arg(cls, module, text);
    MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(body.utf16()),
                reinterpret_cast<LPCWSTR>(VornApplication::title().utf16()),
                MB_OK | MB_ICONERROR | MB_TASKMODAL);
}
} // namespace
#endif

int main(int argc, char** argv) {
    pg::removePgEnvironment(); // before anything can reach libpq
    VornApplication app(argc, argv);
    std::unique_ptr<VornObjects> objects;
    try {
        objects = std::make_unique<VornObjects>();
    } catch (const std::exception& e) {
        const QString text =
            QStringLiteral("wVORN could not start: ") +
            QString::fromStdString(visible_text::escaped(e.what(), visible_text::Form::Box));
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        // A message box only where somebody can see and close it.
        const QString platform = QGuiApplication::platformName();
        if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
#ifdef _WIN32
            showFatalStartupBox(e, text);
#else
            QMessageBox::critical(nullptr, VornApplication::title(), text);
#endif
        }
        return 1;
    }
    fMenuVorn->show();
    app.exec();
    objects.reset(); // in the reverse order of creation
    return 0;
}
