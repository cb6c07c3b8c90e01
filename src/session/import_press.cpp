#include "import_press.h"

#include "invoice.h"

#include <exception>

namespace import_press {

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
        return kSuccess;
    } catch (const std::exception& e) {
        return std::string(kErrorPrefix) + e.what();
    }
}

} // namespace import_press
