// One press of the import button, shared by the import window and vorn-invoice:
// read the invoice from the sheet, send it with the session's user to the company
// database's import function, and return the log line.
#pragma once

#include "u_dmCon.h"
#include "xlsx.h"

#include <memory>
#include <string>
#include <string_view>

namespace import_press {

inline constexpr const char* kSuccess = "Factura s-a importat in NYX";
inline constexpr const char* kErrorPrefix = "EROARE - ";

// A message as one log line: each run of CR, LF and tab inside it becomes one blank, and
// such runs at its start or end are dropped. libpq's texts and a server error's context
// carry line breaks and tabs; the log holds one line per press. The other control
// characters are escaped as visible_text::Form::Line writes them, so the line is ready
// to be written or shown as it is (and only once: escaping it again would double the
// backslash of each escape).
std::string oneLine(std::string_view message);
// "EROARE - " + the message as one line.
std::string errorLine(std::string_view message);

// The import window's stored-function component on the company connection.
std::unique_ptr<pg::Query> makeImportFunction(pg::Connection& conNyx);

// Reads the document, executes the function with pemitent = dm.glUser and pjson = the
// document (a previous result closed first; its rows are left unread), and returns
// "Factura s-a importat in NYX", or errorLine() of the message of whatever failed:
// a layout check, the workbook, the database (the server's primary message). A press
// that fails before the call sends nothing.
std::string press(TdmCon& dm, pg::Query& function, const xlsx::Sheet& sheet,
                  const xlsx::Regional& regional);

} // namespace import_press
