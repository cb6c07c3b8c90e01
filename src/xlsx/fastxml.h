// A small XML scanner for the plain shape that spreadsheet producers write, much faster
// than expat on large parts. It accepts a subset of XML and gives up on everything else:
// the caller then discards what it built and parses the part again with expat
// (XmlParser), which gives the proper result or error. Whatever it accepts, it reports
// exactly as expat would: the same elements with the same namespaces and local names,
// the same attribute values after entity decoding and normalization, the same text.
//
// Accepted: a UTF-8 byte order mark; the XML declaration (version 1.0, encoding UTF-8,
// standalone); white space around the root; elements and attributes named in ASCII,
// with prefixes bound by namespace declarations on the root element; ' or " quotes;
// the five predefined entities and character references; self-closing tags.
// Given up on: document type declarations, comments, processing instructions, CDATA
// sections, namespace declarations below the root, unknown entities, names outside
// ASCII, any UTF-8 or XML that is not well formed, nesting deeper than the limit, a
// single tag or text longer than kMaxToken, and errors the handler throws.
#pragma once

#include "package.h"
#include "xml.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx::detail {

struct FastAttribute {
    Ns ns; // None for an attribute without prefix
    std::string_view local;
    std::string_view value; // decoded; valid during the handler's start() only
};

// Receives the scanner's events. Any exception a handler throws makes the scan give up.
class FastXmlHandler {
public:
    virtual ~FastXmlHandler() = default;
    virtual void start(Name name, std::span<const FastAttribute> attributes) = 0;
    virtual void end() = 0;
    // Character data, in one or more pieces (valid during the call only).
    virtual void text(std::string_view s) = 0;
};

class FastXml {
public:
    // The longest tag or text between two tags the scanner buffers before giving up.
    static constexpr std::size_t kMaxToken = 4u << 20;

    // `chunk`: how much of the part is inflated at a time (tests use small ones).
    explicit FastXml(const Limits& limits, std::size_t chunk = 64 * 1024);
    ~FastXml();
    FastXml(const FastXml&) = delete;
    FastXml& operator=(const FastXml&) = delete;

    // Scans the whole part into `handler`. False when it gave up (see above), including
    // when reading the part or the handler threw; it never throws itself.
    bool scan(PartStream& in, FastXmlHandler& handler);

private:
    enum class Step { Done, More, GiveUp };
    enum class Stage { Start, Prolog, Root, Epilog };
    bool refill(PartStream& in);
    Step start();
    Step prolog();
    Step content();
    Step epilog();
    Step startTag();
    Step endTag();
    bool declaration(const char* p, const char* end) const;
    bool declare();
    struct RawAttribute;
    struct Binding;
    bool attribute(const RawAttribute& a);
    const Binding* binding(std::string_view prefix) const;
    static bool isDeclaration(const RawAttribute& a);
    bool decode(const char* p, const char* end, std::string& out, bool attribute) const;
    int uriId(std::string_view uri) const;

    unsigned maxDepth_;
    std::size_t chunk_;
    std::unique_ptr<char[]> buf_;
    std::size_t cap_ = 0;
    const char* pos_ = nullptr;
    const char* end_ = nullptr;
    bool eof_ = false;
    Stage stage_ = Stage::Start;
    FastXmlHandler* handler_ = nullptr;

    // Open elements: their raw names back to back, and each one's length.
    std::string names_;
    std::vector<std::size_t> lengths_;

    // What the root element declared: its default namespace and its prefixes, each
    // with the namespace and an id shared by equal URIs.
    struct Binding {
        std::string prefix, uri;
        Ns ns;
        int id;
    };
    std::vector<Binding> bindings_;
    Ns defaultNs_ = Ns::None;

    // The current tag's attributes.
    struct RawAttribute {
        std::string_view prefix, local, value;
        bool decode;
    };
    std::vector<RawAttribute> raw_;
    std::vector<FastAttribute> attrs_;
    std::vector<int> ids_;
    std::vector<std::string> decoded_;
    std::string text_;
};

} // namespace xlsx::detail
