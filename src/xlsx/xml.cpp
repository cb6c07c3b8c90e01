/*
 * Wraps expat's namespace-aware parser for the parts of a workbook package. Expat reports each
 * element or attribute name as the namespace URI, a separator byte and the local name; splitName
 * turns that into a namespace enum and a local part, and the attribute helpers search expat's
 * attribute array with it. XmlParser forwards expat's start, end and text events to onStart, onEnd
 * and onText, and counts nesting depth against a limit. Any exception thrown by those members, and
 * any DTD or entity declaration, becomes one stop with a message. parse feeds the part in chunks
 * and rethrows that message as Error.
 */
#include "xml.h"

#include "text.h"

#include <cstring>
#include <new>

namespace xlsx::detail {

namespace {

// The byte expat places between URI and local name; it cannot occur in an XML 1.0 name, so the
// first one found splits the name.
constexpr XML_Char kSep = '\x01';

} // namespace

Ns nsOf(std::string_view uri) {
    // Transitional (ECMA-376) and strict (ISO/IEC 29500 strict) spellings.
    if (uri == "http://schemas.openxmlformats.org/spreadsheetml/2006/main" ||
        uri == "http://purl.oclc.org/ooxml/spreadsheetml/main")
        return Ns::Main;
    if (uri == "http://schemas.openxmlformats.org/officeDocument/2006/relationships" ||
        uri == "http://purl.oclc.org/ooxml/officeDocument/relationships")
        return Ns::Rel;
    if (uri == "http://schemas.openxmlformats.org/package/2006/relationships")
        return Ns::PackageRels;
    if (uri == "http://schemas.openxmlformats.org/package/2006/content-types")
        return Ns::ContentTypes;
    return Ns::Other;
}

Name splitName(const XML_Char* name) {
    // Most names of a sheet are in the transitional main namespace: checked first, by a
    // comparison that stops at the name's end.
    static constexpr std::string_view kMain =
        "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    // If strncmp finds the whole prefix equal, the name holds that many non-nul bytes, so reading
    // the byte just past them stays inside the string. Example: the URI, the separator, then "row"
    // gives {Main, "row"}.
    if (std::strncmp(name, kMain.data(), kMain.size()) == 0 && name[kMain.size()] == kSep)
        return {Ns::Main, std::string_view(name + kMain.size() + 1)};
    const char* sep = std::strchr(name, kSep);
    // No separator means the name has no namespace, as with an unprefixed attribute such as "r",
    // giving {None, "r"}.
    if (!sep)
        return {Ns::None, std::string_view(name)};
    return {nsOf(std::string_view(name, static_cast<std::size_t>(sep - name))),
            std::string_view(sep + 1)};
}

const XML_Char* attribute(const XML_Char** atts, Ns ns, std::string_view local) {
    // The array alternates name and value and ends at a null name, hence the step of two.
    for (; *atts; atts += 2) {
        const Name n = splitName(atts[0]);
        if (n.ns == ns && n.local == local)
            return atts[1];
    }
    return nullptr;
}

// Compares the whole raw name, so a namespaced attribute, which arrives as URI plus separator,
// never matches. The length test keeps "ref" from matching a search for "r".
const XML_Char* plainAttribute(const XML_Char** atts, std::string_view local) {
    for (; *atts; atts += 2)
        if (std::strlen(atts[0]) == local.size() &&
            std::memcmp(atts[0], local.data(), local.size()) == 0)
            return atts[1];
    return nullptr;
}

XmlParser::XmlParser(const Limits& limits)
    : parser_(XML_ParserCreateNS(nullptr, kSep)), maxDepth_(limits.maxXmlDepth) {
    if (!parser_)
        throw std::bad_alloc();
    // Expat hands this pointer back to every handler, so the parser object must not move while
    // parsing.
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, startHandler, endHandler);
    XML_SetCharacterDataHandler(parser_, textHandler);
    // A workbook part never needs a DTD: refusing the declaration outright also keeps
    // entity expansion (billion laughs) and external entities out.
    XML_SetStartDoctypeDeclHandler(parser_, doctypeHandler);
    XML_SetEntityDeclHandler(parser_, entityHandler);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlParser::~XmlParser() {
    XML_ParserFree(parser_);
}

// Only the first message is kept, so the original cause is reported rather than a later
// consequence.
void XmlParser::stop(std::string message) {
    if (stopped_)
        return;
    stopped_ = true;
    message_ = std::move(message);
    XML_StopParser(parser_, XML_FALSE);
}

void XmlParser::startHandler(void* p, const XML_Char* name, const XML_Char** atts) {
    auto* self = static_cast<XmlParser*>(p);
    if (self->stopped_)
        return;
    // With a limit of 3, the fourth nested start element stops the parse. endHandler undoes the
    // count.
    if (++self->depth_ > self->maxDepth_) {
        self->stop("The part " + quoted(self->part_) + " nests its XML deeper than " +
                   std::to_string(self->maxDepth_) + " levels");
        return;
    }
    // Exceptions are caught here rather than left to unwind through expat's C frames.
    try {
        self->onStart(name, atts);
    } catch (const std::exception& e) {
        self->stop(e.what());
    }
}

void XmlParser::endHandler(void* p, const XML_Char* name) {
    auto* self = static_cast<XmlParser*>(p);
    if (self->stopped_)
        return;
    try {
        self->onEnd(name);
    } catch (const std::exception& e) {
        self->stop(e.what());
    }
    // Decremented after onEnd, so onEnd still sees the closing element's own depth.
    --self->depth_;
}

void XmlParser::textHandler(void* p, const XML_Char* s, int len) {
    auto* self = static_cast<XmlParser*>(p);
    if (self->stopped_)
        return;
    try {
        self->onText(s, len);
    } catch (const std::exception& e) {
        self->stop(e.what());
    }
}

void XmlParser::doctypeHandler(void* p, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* self = static_cast<XmlParser*>(p);
    self->stop("The part " + quoted(self->part_) +
               " carries a document type declaration (DTD), which a workbook never has: refused");
}

void XmlParser::entityHandler(void* p, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                              const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* self = static_cast<XmlParser*>(p);
    self->stop("The part " + quoted(self->part_) + " declares XML entities: refused");
}

void XmlParser::parse(PartStream& in) {
    part_ = in.name();
    constexpr int kChunk = 256 * 1024;
    for (;;) {
        void* buf = XML_GetBuffer(parser_, kChunk);
        if (!buf)
            throw std::bad_alloc();
        const std::size_t n = in.read(static_cast<char*>(buf), kChunk);
        // A read of zero bytes marks the final buffer, which lets expat report unclosed elements.
        const XML_Status st = XML_ParseBuffer(parser_, static_cast<int>(n), n == 0);
        // Checked before the status, because XML_StopParser makes XML_ParseBuffer fail with its
        // own error code.
        if (stopped_)
            throw Error(message_);
        if (st != XML_STATUS_OK) {
            const XML_Error code = XML_GetErrorCode(parser_);
            // A part with no bytes at all fails with NO_ELEMENTS at byte index 0 and gets a
            // plainer message.
            if (code == XML_ERROR_NO_ELEMENTS && XML_GetCurrentByteIndex(parser_) <= 0)
                throw Error("The part " + quoted(part_) + " is empty, not XML");
            throw Error("The part " + quoted(part_) + " is not well-formed XML (line " +
                        std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
                        std::to_string(XML_GetCurrentColumnNumber(parser_) + 1) + ": " +
                        XML_ErrorString(code) + ")");
        }
        if (n == 0)
            break;
    }
}

void parsePart(Package& pkg, std::string_view part, XmlParser& parser) {
    PartStream in = pkg.open(part);
    parser.parse(in);
}

} // namespace xlsx::detail
