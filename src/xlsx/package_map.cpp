/*
 * Builds a map of an .xlsx package: the constructor reads the content-type overrides from
 * [Content_Types].xml once, and relationship parts are parsed only when a caller asks for them.
 * Relationship targets and override part names are resolved to names relative to the package root
 * with no leading slash, the same form as the literal names passed to pkg_.find. The workbook and
 * its related parts are found by relationship type first, then by content-type override, then by
 * their usual name. PackageMap keeps a reference to the Package, so the Package must outlive it.
 */
#include "package_map.h"

#include "text.h"
#include "xml.h"

#include <cstring>

namespace xlsx::detail {

namespace {

// Cuts the name after its last slash or backslash, keeping that separator: "xl/workbook.xml" gives
// "xl/", and a name with no separator gives "".
std::string directoryOf(std::string_view part) {
    const std::size_t slash = part.find_last_of("/\\");
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"
std::string relsPartFor(std::string_view part) {
    // A part with no folder, such as "book.xml", gets "_rels/book.xml.rels"; backslashes count as
    // folder separators here too.
    const std::size_t slash = part.find_last_of("/\\");
    if (slash == std::string_view::npos)
        return "_rels/" + std::string(part) + ".rels";
    return std::string(part.substr(0, slash + 1)) + "_rels/" + std::string(part.substr(slash + 1)) +
           ".rels";
}

// %XX escapes decoded, backslashes taken as slashes.
std::string unescapeTarget(std::string_view target) {
    std::string decoded;
    for (std::size_t i = 0; i < target.size(); ++i) {
        char c = target[i];
        // An escape is decoded only when two hex digits follow the percent sign, so "a%20b" gives
        // "a b" while a trailing "%2" is copied as it stands.
        if (c == '%' && i + 2 < target.size() && hexDigit(target[i + 1]) >= 0 &&
            hexDigit(target[i + 2]) >= 0) {
            c = static_cast<char>(hexDigit(target[i + 1]) * 16 + hexDigit(target[i + 2]));
            i += 2;
        } else if (c == '\\') {
            c = '/';
        }
        decoded += c;
    }
    return decoded;
}

// Resolves a relationship target against the part that holds the relationship: absolute
// targets start at the package root, relative ones at the source part's folder; "." and
// ".." are folded, %XX escapes decoded, backslashes taken as slashes.
std::string resolveTarget(std::string_view sourcePart, std::string_view target) {
    const std::string decoded = unescapeTarget(target);
    // A decoded slash at the start marks an absolute target; anything else is appended to the
    // source part's folder, which is "" for the package root.
    const std::string full =
        !decoded.empty() && decoded[0] == '/' ? decoded : directoryOf(sourcePart) + decoded;
    std::vector<std::string> segments;
    std::size_t start = 0;
    // The `<=` also handles the segment after the last slash; empty segments from doubled or
    // trailing slashes are dropped. For source "xl/workbook.xml" and target "../docProps/app.xml",
    // the full path "xl/../docProps/app.xml" yields docProps and app.xml, so the result is
    // "docProps/app.xml". A ".." at the root is dropped, so "/../a" gives "a".
    while (start <= full.size()) {
        std::size_t end = full.find('/', start);
        if (end == std::string::npos)
            end = full.size();
        const std::string seg = full.substr(start, end - start);
        if (seg == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
        start = end + 1;
    }
    // The segments are joined with no leading slash, so "/xl/styles.xml" comes back as
    // "xl/styles.xml".
    std::string out;
    for (const auto& seg : segments) {
        if (!out.empty())
            out += '/';
        out += seg;
    }
    return out;
}

// Collects the Relationship children of the root element. source_ is the part that owns the
// relationships; it is "" for the package's own rels, so relative targets resolve from the root.
class RelsParser : public XmlParser {
public:
    RelsParser(const Limits& l, std::string source) : XmlParser(l), source_(std::move(source)) {}
    std::vector<Relationship> rels;

private:
    void onStart(const XML_Char* name, const XML_Char** atts) override {
        if (depth() != 2 || !splitName(name).is(Ns::PackageRels, "Relationship"))
            return;
        Relationship r;
        const char* id = plainAttribute(atts, "Id");
        const char* type = plainAttribute(atts, "Type");
        const char* target = plainAttribute(atts, "Target");
        const char* mode = plainAttribute(atts, "TargetMode");
        // A Relationship with no Id, Type or Target is skipped without an error.
        if (!id || !type || !target)
            return;
        r.id = id;
        r.type = type;
        // TargetMode must equal "External" exactly. External targets are kept verbatim and never
        // resolved, because they point outside the package.
        r.external = mode && std::strcmp(mode, "External") == 0;
        r.target = r.external ? std::string(target) : resolveTarget(source_, target);
        rels.push_back(std::move(r));
    }
    void onEnd(const XML_Char*) override {}
    void onText(const XML_Char*, int) override {}
    std::string source_;
};

// Reads only the Override children of the root; Default entries, which are keyed by extension, are
// not read.
class ContentTypesParser : public XmlParser {
public:
    using XmlParser::XmlParser;
    std::vector<std::pair<std::string, std::string>> overrides; // part name, content type

private:
    void onStart(const XML_Char* name, const XML_Char** atts) override {
        if (depth() != 2 || !splitName(name).is(Ns::ContentTypes, "Override"))
            return;
        const char* part = plainAttribute(atts, "PartName");
        const char* type = plainAttribute(atts, "ContentType");
        if (part && type)
            overrides.emplace_back(resolveTarget("", part), type);
    }
    void onEnd(const XML_Char*) override {}
    void onText(const XML_Char*, int) override {}
};

// Returns the first internal relationship whose type ends in "/" + last. The pointer refers into
// `rels` and stays valid only while that vector does.
const Relationship* findByType(const std::vector<Relationship>& rels, std::string_view last) {
    for (const auto& r : rels)
        if (!r.external && r.is(last))
            return &r;
    return nullptr;
}

// These are tried in this order, and the first one whose override names a part that exists is
// used.
const char* const kWorkbookContentTypes[] = {
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
    "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
    "application/vnd.ms-excel.template.macroEnabled.main+xml",
};

} // namespace

// The type must be longer than the suffix and have a '/' just before it, so "styles" matches
// ".../relationships/styles" but matches neither ".../xstyles" nor a bare "styles".
bool Relationship::is(std::string_view last) const {
    return type.size() > last.size() && type.substr(type.size() - last.size()) == last &&
           type[type.size() - last.size() - 1] == '/';
}

PackageMap::PackageMap(Package& pkg, const Limits& limits) : pkg_(pkg), limits_(limits) {
    // Without a content-types part, overrides_ stays empty and every lookup falls through to the
    // usual part names.
    if (pkg.find("[Content_Types].xml")) {
        ContentTypesParser p(limits);
        parsePart(pkg, "[Content_Types].xml", p);
        overrides_ = std::move(p.overrides);
    }
}

// When the root relationship names a workbook that is absent, this throws rather than falling
// back. Only when there is no such relationship are the overrides and then "xl/workbook.xml"
// tried.
std::string PackageMap::workbookPart() const {
    const std::vector<Relationship> rootRels = relationships("");
    if (const Relationship* r = findByType(rootRels, "officeDocument")) {
        if (!pkg_.find(r->target))
            throw Error("The workbook part " + quoted(r->target) + " is missing from the package");
        return r->target;
    }
    for (const char* type : kWorkbookContentTypes)
        if (auto o = overrideOf(type); o && pkg_.find(*o))
            return *o;
    if (pkg_.find("xl/workbook.xml"))
        return "xl/workbook.xml";
    throw Error("The .xlsx package holds no workbook part");
}

std::vector<Relationship> PackageMap::relationships(std::string_view part) const {
    const std::string relsName = part.empty() ? "_rels/.rels" : relsPartFor(part);
    if (!pkg_.find(relsName))
        return {};
    // Each call reads and parses the rels part again, so callers keep the result. A part with no
    // rels part gets an empty list.
    RelsParser p(limits_, std::string(part));
    parsePart(pkg_, relsName, p);
    return std::move(p.rels);
}

// Uses the same three-step search as workbookPart; `what` only names the part in the error
// message. nullopt means the part is absent, which callers treat as optional.
std::optional<std::string> PackageMap::locate(const std::vector<Relationship>& rels,
                                              std::string_view relType,
                                              std::string_view contentType,
                                              std::string_view usualName, const char* what) const {
    if (const Relationship* r = findByType(rels, relType)) {
        if (!pkg_.find(r->target))
            throw Error(std::string("The workbook's ") + what + " part " + quoted(r->target) +
                        " is missing");
        return r->target;
    }
    if (auto o = overrideOf(contentType); o && pkg_.find(*o))
        return o;
    if (pkg_.find(usualName))
        return std::string(usualName);
    return std::nullopt;
}

// Returns the first override in file order whose content type matches exactly, case included.
std::optional<std::string> PackageMap::overrideOf(std::string_view contentType) const {
    for (const auto& [part, t] : overrides_)
        if (t == contentType)
            return part;
    return std::nullopt;
}

} // namespace xlsx::detail
