/*
 * Turns one import press into one log line. The sheet is read into a document and passed, with the
 * session user, to the stored function. Any exception on the way becomes an error line built by
 * oneLine and errorLine.
 */
#include "import_press.h"

#include "invoice.h"
#include "visible_text.h"

#include <exception>

namespace import_press {

std::string oneLine(std::string_view message) {
    const auto isBreak = [](char c) { return c == '\r' || c == '\n' || c == '\t'; };
    std::string line;
    line.reserve(message.size());
    bool pendingBlank = false;
    for (const char c : message) {
        if (isBreak(c)) {
            // A blank is owed only if text came before, and it is written only when more text
            // follows, so "\ta\r\nb\n" gives "a b".
            pendingBlank = !line.empty();
            continue;
        }
        if (pendingBlank)
            line += ' ';
        pendingBlank = false;
        line += c;
    }
    return visible_text::escaped(line, visible_text::Form::Line);
}

std::string errorLine(std::string_view message) {
    return kErrorPrefix + oneLine(message);
}

std::unique_ptr<pg::Query> makeImportFunction(pg::Connection& conNyx) {
    return std::make_unique<pg::Query>("o_import_factCI_EL_Vorn", conNyx,
                                       "SELECT * FROM o_import_factCI_EL_Vorn(:pemitent, :pjson)");
}

std::string press(TdmCon& dm, pg::Query& function, const xlsx::Sheet& sheet,
                  const xlsx::Regional& regional) {
    try {
        const std::string document = invoice::readDocument(sheet, regional);
        function.setParam("pEmitent", dm.glUser);
        function.setParam("pJson", document);
        function.execute();
        // Reached only when reading and executing both returned, so kSuccess means the call ran.
        return kSuccess;
    } catch (const std::exception& e) {
        return errorLine(e.what());
    }
}

} // namespace import_press
