// wVORN: logs the user into the company's database and imports client electricity
// invoices from .xlsx workbooks.
#include "pg.h"
#include "u_fMenuVorn.h"
#include "vorn_application.h"
#include "vorn_objects.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    pg::removePgEnvironment(); // before anything can reach libpq
    VornApplication app(argc, argv);
    std::unique_ptr<VornObjects> objects;
    try {
        objects = std::make_unique<VornObjects>();
    } catch (const std::exception& e) {
        const QString text =
            QStringLiteral("wVORN could not start: ") + QString::fromUtf8(e.what());
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        // A message box only where somebody can see and close it.
        const QString platform = QGuiApplication::platformName();
        if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
            QMessageBox::critical(nullptr, VornApplication::title(), text);
        return 1;
    }
    fMenuVorn->show();
    app.exec();
    objects.reset(); // in the reverse order of creation
    return 0;
}
