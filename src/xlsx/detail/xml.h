// Streaming, namespace-aware XML over one package part (expat), with the defences
// every part gets: nesting depth limit, no document type declarations, no entities.
#pragma once

#include "package.h"

#include <expat.h>

#include <string>
#include <string_view>

namespace xlsx::detail {

// The namespaces this reader tells apart. Transitional and strict Open XML spellings of
// the same namespace map to the same value.
enum class Ns : std::uint8_t {
    None,         // no namespace
    Main,         // SpreadsheetML main
    Rel,          // officeDocument relationships (r:id attributes)
    PackageRels,  // package relationships (.rels parts)
    ContentTypes, // [Content_Types].xml
    Other,
};

struct Name {
    Ns ns;
    std::string_view local;
    bool is(Ns n, std::string_view l) const { return ns == n && local == l; }
};

// The namespace of a URI (Other for any this reader does not tell apart).
Ns nsOf(std::string_view uri);

// Splits an expat name "uri\x01local" (or "local").
Name splitName(const XML_Char* name);

// The value of the attribute with this namespace and local name, or nullptr.
const XML_Char* attribute(const XML_Char** atts, Ns ns, std::string_view local);
// Faster form for attributes without a namespace.
const XML_Char* plainAttribute(const XML_Char** atts, std::string_view local);

// Base of the part parsers: derived classes get start/end/text events. Any exception a
// handler throws stops the parse and leaves parse() as that exception's Error.
class XmlParser {
public:
    XmlParser(const Limits& limits);
    virtual ~XmlParser();
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // Parses the whole part. Throws Error for XML that is not well formed, too deep,
    // carries a document type declaration, or whatever a handler refused.
    void parse(PartStream& in);

protected:
    virtual void onStart(const XML_Char* name, const XML_Char** atts) = 0;
    virtual void onEnd(const XML_Char* name) = 0;
    virtual void onText(const XML_Char* s, int len) = 0;
    const std::string& partName() const { return part_; }
    unsigned depth() const { return depth_; }

private:
    static void XMLCALL startHandler(void* self, const XML_Char* name, const XML_Char** atts);
    static void XMLCALL endHandler(void* self, const XML_Char* name);
    static void XMLCALL textHandler(void* self, const XML_Char* s, int len);
    static void XMLCALL doctypeHandler(void* self, const XML_Char*, const XML_Char*,
                                       const XML_Char*, int);
    static void XMLCALL entityHandler(void* self, const XML_Char*, int, const XML_Char*, int,
                                      const XML_Char*, const XML_Char*, const XML_Char*,
                                      const XML_Char*);
    void stop(std::string message);

    XML_Parser parser_;
    std::string part_;
    unsigned maxDepth_;
    unsigned depth_ = 0;
    bool stopped_ = false;
    std::string message_;
};

// Opens `part` of `pkg` and parses it with `parser`.
void parsePart(Package& pkg, std::string_view part, XmlParser& parser);

} // namespace xlsx::detail
