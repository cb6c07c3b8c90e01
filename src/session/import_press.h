// One press of the import button, shared by the import window and vorn-invoice:
// read the invoice from the sheet, send it with the session's user to the company
// database's import function, and return the log line.
#pragma once

#include "u_dmCon.h"
#include "xlsx.h"

#include <memory>
#include <string>

namespace import_press {

inline constexpr const char* kSuccess = "Factura s-a importat in NYX";
inline constexpr const char* kErrorPrefix = "EROARE - ";

// The import window's stored-function component on the company connection.
std::unique_ptr<pg::Query> makeImportFunction(pg::Connection& conNyx);

// Reads the document, executes the function with pemitent = dm.glUser and pjson = the
// document (a previous result closed first; its rows are left unread), and returns
// "Factura s-a importat in NYX", or "EROARE - " + the message of whatever failed:
// a layout check, the workbook, the database (the server's primary message). A press
// that fails before the call sends nothing.
std::string press(TdmCon& dm, pg::Query& function, const xlsx::Sheet& sheet,
                  const xlsx::Regional& regional);

} // namespace import_press
