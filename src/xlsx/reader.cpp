// Loading a workbook: package -> relationships -> workbook -> styles -> shared strings ->
// sheets. The small parts go through expat (package_map.cpp, workbook_part.cpp); the
// worksheet and shared strings parts through the fast scanner first (content.cpp).
#include "reader.h"

#include "content.h"
#include "model.h"
#include "package_map.h"
#include "regular_file.h"
#include "text.h"
#include "workbook_part.h"

namespace xlsx {

using namespace detail;

namespace {

// These content types are used only when the workbook has no relationship of the matching type.
constexpr std::string_view kStylesType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
constexpr std::string_view kSharedStringsType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";

// The worksheet part of a sheet entry; nullopt for chart sheets, dialog sheets and
// macro sheets, which hold no cells.
std::optional<std::string> worksheetPart(Package& pkg, const std::vector<Relationship>& rels,
                                         const SheetEntry& entry) {
    // The loop does not stop at the first match, so if Ids repeat, the last matching relationship
    // wins.
    const Relationship* rel = nullptr;
    for (const auto& r : rels)
        if (r.id == entry.relId)
            rel = &r;
    if (!rel || rel->external)
        throw Error("The workbook's sheet " + quoted(entry.name) + " has no part (relationship " +
                    quoted(entry.relId) + " is missing)");
    // Sheets of any other relationship type get nullopt and stay in the list without cells, so
    // sheet indexes keep the workbook's order.
    if (!rel->is("worksheet"))
        return std::nullopt;
    if (!pkg.find(rel->target))
        throw Error("The workbook's sheet " + quoted(entry.name) +
                    " is missing: the package has no part " + quoted(rel->target));
    return rel->target;
}

Workbook readPackage(std::string_view bytes, const Limits& limits, const ReadOptions& options,
                     ReadStats* stats) {
    // The order matters: the workbook part must be known before its relationships, and styles and
    // shared strings must be read before the sheets, because the context captures xfClasses and
    // the shared string count.
    Package pkg(bytes, limits);
    const PackageMap map(pkg, limits);
    const std::string workbookPart = map.workbookPart();
    const WorkbookEntries wb = readWorkbookPart(pkg, workbookPart, limits);
    // These are the workbook part's relationships, so relative targets resolve against the
    // workbook's folder.
    const auto rels = map.relationships(workbookPart);

    // This stays empty when the package has no styles part.
    std::vector<FormatClass> xfClasses;
    if (auto part = map.locate(rels, "styles", kStylesType, "xl/styles.xml", "styles"))
        xfClasses = readStyles(pkg, *part, limits);

    // The workbook and each sheet hold this SharedData by shared_ptr, so a Sheet can reach the
    // shared strings and date1904 on its own.
    auto shared = std::make_shared<SharedData>();
    shared->date1904 = wb.date1904;
    if (auto part = map.locate(rels, "sharedStrings", kSharedStringsType, "xl/sharedStrings.xml",
                               "shared strings")) {
        readSharedStrings(pkg, *part, limits, shared->sharedStrings, options, stats);
        shared->sharedStrings.shrink();
    }

    auto data = std::make_unique<Workbook::Data>();
    data->shared = shared;
    // There is one counter for all sheets, because every readSheet gets the same context.
    std::uint64_t cells = 0;
    const SheetContext context{xfClasses, shared->sharedStrings.size(), wb.date1904, cells};
    for (const auto& entry : wb.sheets) {
        auto sd = std::make_unique<Sheet::Data>();
        sd->name = entry.name;
        sd->shared = shared;
        if (const auto part = worksheetPart(pkg, rels, entry))
            readSheet(pkg, *part, limits, *sd, context, options, stats);
        data->sheets.emplace_back(std::move(sd));
    }
    return Workbook(std::move(data));
}

} // namespace

Workbook detail::readWorkbook(std::string_view bytes, const Limits& limits,
                              const ReadOptions& options, ReadStats* stats) {
    try {
        // Only bad_alloc is translated into an Error; xlsx::Error and any other exception pass
        // through unchanged.
        return readPackage(bytes, limits, options, stats);
    } catch (const std::bad_alloc&) {
        throw Error("Not enough memory to load the workbook");
    }
}

Workbook Workbook::fromBytes(std::string_view bytes, const Limits& limits) {
    return detail::readWorkbook(bytes, limits, {});
}

Workbook Workbook::load(const std::string& path, const Limits& limits) {
    try {
        // The file read is capped at maxPackageBytes, and files::Error is rethrown as xlsx::Error
        // with the same message, so callers catch a single type.
        return fromBytes(files::readRegularFile(path, limits.maxPackageBytes, "a workbook"),
                         limits);
    } catch (const files::Error& e) {
        throw Error(e.what());
    }
}

} // namespace xlsx
