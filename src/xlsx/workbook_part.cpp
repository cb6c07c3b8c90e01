/*
 * Reads two small parts with expat-driven parsers: the workbook part for its sheet list (name and
 * relationship id in document order) and the date1904 flag, and the styles part for a format class
 * per cell format. Each parser works from depth() and a flag or section set by the enclosing
 * element, so only the expected nesting is read. readWorkbookPart then requires at least one and
 * at most 10,000 sheets.
 */
#include "workbook_part.h"

#include "text.h"
#include "xml.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace xlsx::detail {

namespace {

bool xmlTrue(const char* v) {
    // Only "1", "true" and "on" count as true; a missing attribute or any other text is false.
    return v &&
           (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0 || std::strcmp(v, "on") == 0);
}

std::uint32_t clampedId(std::uint64_t id) {
    // Ids too large for 32 bits become UINT32_MAX rather than wrapping, so 2^32 + 14 does not turn
    // into 14.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(id, UINT32_MAX));
}

class WorkbookParser : public XmlParser {
public:
    using XmlParser::XmlParser;
    WorkbookEntries entries;

private:
    void onStart(const XML_Char* name, const XML_Char** atts) override {
        const Name n = splitName(name);
        if (depth() == 1) {
            // If the root is not a main-namespace workbook, nothing below it is read.
            root_ = n.is(Ns::Main, "workbook");
        } else if (root_ && depth() == 2 && n.is(Ns::Main, "workbookPr")) {
            entries.date1904 = xmlTrue(plainAttribute(atts, "date1904"));
        } else if (root_ && depth() == 2) {
            inSheets_ = n.is(Ns::Main, "sheets");
        } else if (root_ && depth() == 3 && inSheets_ && n.is(Ns::Main, "sheet")) {
            const char* sheetName = plainAttribute(atts, "name");
            const char* rid = attribute(atts, Ns::Rel, "id");
            // A sheet with no name or relationship id is still listed, with "" in place of the
            // missing value.
            entries.sheets.push_back({sheetName ? sheetName : "", rid ? rid : ""});
        }
    }
    void onEnd(const XML_Char*) override {
        if (depth() == 2)
            inSheets_ = false;
    }
    void onText(const XML_Char*, int) override {}
    bool root_ = false;
    bool inSheets_ = false;
};

class StylesParser : public XmlParser {
public:
    using XmlParser::XmlParser;

    // The output has one entry per xf in cellXfs order, so a cell's style index selects its class.
    // A custom numFmt code takes precedence over the built-in class for the same id.
    std::vector<FormatClass> classes() const {
        std::vector<FormatClass> out;
        for (const std::uint32_t id : xfFormatIds_) {
            const auto it = codes_.find(id);
            out.push_back(it != codes_.end() ? classifyFormatCode(it->second)
                                             : builtinFormatClass(id));
        }
        return out;
    }

private:
    void onStart(const XML_Char* name, const XML_Char** atts) override {
        const Name n = splitName(name);
        const unsigned d = depth();
        if (d == 1) {
            root_ = n.is(Ns::Main, "styleSheet");
        } else if (!root_) {
        } else if (d == 2) {
            // Section 1 is numFmts and section 2 is cellXfs; the xf elements under any other
            // section, such as cellStyleXfs, get section 0 and are not read.
            section_ = n.is(Ns::Main, "numFmts") ? 1 : n.is(Ns::Main, "cellXfs") ? 2 : 0;
        } else if (d == 3 && section_ == 1 && n.is(Ns::Main, "numFmt")) {
            std::uint64_t id = 0;
            const char* code = plainAttribute(atts, "formatCode");
            const char* idText = plainAttribute(atts, "numFmtId");
            // A numFmt with no code or no valid id is skipped, and a repeated id overwrites the
            // earlier code.
            if (code && parseUnsigned(idText ? idText : "", id))
                codes_[clampedId(id)] = code;
        } else if (d == 3 && section_ == 2 && n.is(Ns::Main, "xf")) {
            std::uint64_t id = 0;
            const char* v = plainAttribute(atts, "numFmtId");
            // An xf with no valid numFmtId is still recorded, as id 0, so later style indexes stay
            // aligned.
            if (!v || !parseUnsigned(v, id))
                id = 0;
            xfFormatIds_.push_back(clampedId(id));
        }
    }
    void onEnd(const XML_Char*) override {
        if (depth() == 2)
            section_ = 0;
    }
    void onText(const XML_Char*, int) override {}
    bool root_ = false;
    int section_ = 0;
    std::map<std::uint32_t, std::string> codes_;
    std::vector<std::uint32_t> xfFormatIds_;
};

} // namespace

WorkbookEntries readWorkbookPart(Package& pkg, std::string_view part, const Limits& limits) {
    WorkbookParser wb(limits);
    parsePart(pkg, part, wb);
    if (wb.entries.sheets.empty())
        throw Error("The workbook lists no sheets");
    // Far beyond any real workbook; keeps a workbook part that lists one sheet part
    // thousands of times from multiplying it.
    constexpr std::size_t kMaxSheets = 10'000;
    if (wb.entries.sheets.size() > kMaxSheets)
        throw Error("The workbook lists more than " + std::to_string(kMaxSheets) + " sheets");
    return std::move(wb.entries);
}

std::vector<FormatClass> readStyles(Package& pkg, std::string_view part, const Limits& limits) {
    StylesParser p(limits);
    parsePart(pkg, part, p);
    return p.classes();
}

} // namespace xlsx::detail
