// What the program takes from the operating system, in one place and without widgets:
// the application title, the regional settings, the roaming application-data folder,
// and the full-stop rule of the error display. Both executables use it.
#pragma once

#include "xlsx.h"

#include <QLocale>
#include <QString>

namespace platform {

// The title from the executable's path: the file name after the last separator ('/' here,
// '\\' or '/' on Windows), cut before its first full stop, every character after the first
// lower-cased. "wVORN" -> "wvorn", "X.Y.exe" -> "X".
QString applicationTitle(const QString& executablePath);

// The running program's title, from QCoreApplication::applicationFilePath().
// Needs a QCoreApplication; computed once.
QString currentApplicationTitle();

// The message as the error display shows it: "." appended when the last character's code
// is above that of the full stop ("Companie inexistenta" -> "Companie inexistenta.").
QString withFullStop(const QString& message);

// Decimal separator, short date and long time formats of the system locale
// (LC_ALL, then LC_NUMERIC / LC_TIME, then LANG), the time zone token removed.
xlsx::Regional systemRegional();
// The same from a given locale, for tests.
xlsx::Regional regionalOf(const QLocale& locale);

// The roaming application-data folder: the shell's known folder RoamingAppData on Windows,
// elsewhere $XDG_CONFIG_HOME or ~/.config. Empty when it cannot be told.
QString roamingAppDataPath();

// Folder + separator + name, with no separator added when the folder ends in one;
// the bare name when the folder is empty.
QString joinPath(const QString& folder, const QString& name);

} // namespace platform
