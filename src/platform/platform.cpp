/*
 * Gathers what the program reads from the operating system behind plain functions: a title made
 * from the executable's file name and cached per process, the locale's decimal separator and date
 * and time formats packed into an xlsx::Regional, and the roaming application-data folder, which
 * comes from the Windows shell or from Qt elsewhere. withFullStop and joinPath are string rules
 * that make no system call.
 */
#include "platform.h"

#include <QCoreApplication>
#include <QLocale>
#include <QStandardPaths>

#ifdef Q_OS_WIN
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <knownfolders.h>
// clang-format on
#endif

namespace platform {

QString applicationTitle(const QString& executablePath) {
    QString path = executablePath.left(255);
#ifdef Q_OS_WIN
    // lastIndexOf gives -1 when a separator is absent, so cut + 1 is 0 and the whole string is
    // kept; max picks whichever separator comes last.
    const qsizetype cut = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
#else
    const qsizetype cut = path.lastIndexOf(u'/');
#endif
    QString name = path.mid(cut + 1);
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString currentApplicationTitle() {
    // Computed on the first call only, so a QCoreApplication must exist by then.
    static const QString title = applicationTitle(QCoreApplication::applicationFilePath());
    return title;
}

QString withFullStop(const QString& message) {
    // The full stop's code is 0x2E, so a message ending in '!', ',', a blank or '.' gets none,
    // while one ending in a letter, a digit or '?' does.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

namespace {
// Removes the time-zone token ("t", outside quotes) and the blank before it.
QString withoutTimeZone(const QString& format) {
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        // An escaped quote ('') toggles twice, so the state is left as it was.
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't') {
            // Blanks copied before the token go with it: "HH:mm:ss t" becomes "HH:mm:ss".
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
            continue;
        }
        out += c;
    }
    // trimmed drops a blank that followed a leading token: "t HH:mm" becomes "HH:mm".
    return out.trimmed();
}
} // namespace

xlsx::Regional regionalOf(const QLocale& locale) {
    xlsx::Regional r;
    r.decimalSeparator = locale.decimalPoint().toStdString();
    r.shortDateFormat = locale.dateFormat(QLocale::ShortFormat).toStdString();
    r.longTimeFormat = withoutTimeZone(locale.timeFormat(QLocale::LongFormat)).toStdString();
    return r;
}

xlsx::Regional systemRegional() {
    return regionalOf(QLocale::system());
}

QString roamingAppDataPath() {
#ifdef Q_OS_WIN
    // The folder's current location (the user may have moved it), in wide characters.
    PWSTR folder = nullptr;
    QString path;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder)))
        path = QString::fromWCharArray(folder);
    CoTaskMemFree(folder); // also when the call failed
    return path;
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#endif
}

QString joinPath(const QString& folder, const QString& name) {
    if (folder.isEmpty())
        return name;
    if (folder.endsWith(u'/') || folder.endsWith(u'\\'))
        return folder + name;
    return folder + u'/' + name;
}

} // namespace platform
