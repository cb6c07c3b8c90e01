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

// What scan() feeds: a handler type with
//     void start(Name name, std::span<const FastAttribute> attributes);
//     void end();
//     void text(std::string_view s); // character data, in one or more pieces
// Views passed in are valid during the call only. Any exception a handler throws makes
// the scan give up. The calls are made directly (no virtual dispatch), so a handler's
// work inlines into the scan loop.
template <class H>
concept FastXmlHandler = requires(H& h, Name n, std::span<const FastAttribute> a,
                                  std::string_view s) {
    h.start(n, a);
    h.end();
    h.text(s);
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
    template <FastXmlHandler Handler> bool scan(PartStream& in, Handler& handler);

private:
    enum class Step { Done, More, GiveUp };
    enum class Stage { Start, Prolog, Root, Epilog };
    // What the last step that was Done found, for scan() to hand on.
    enum class Event { None, Start, Empty, End, Text }; // Empty: a self-closing tag
    void reset();
    Step next(); // the step of the current stage
    bool refill(PartStream& in);
    Step start();
    Step prolog();
    Step content();
    Step epilog();
    Step startTag();
    Step endTag();
    Step nameAt(const char*& p, std::string_view& prefix, std::string_view& local) const;
    template <bool InAttribute>
    static Step scanRun(const char* start, const char*& p, const char* end, char stop,
                        bool& needsDecode);
    bool declaration(const char* p, const char* end) const;
    bool declare();
    struct RawAttribute;
    struct Binding;
    bool attribute(const RawAttribute& a);
    Step rawAttribute(const char*& p, RawAttribute& a) const;
    bool rootAttributes();
    Step openElement(std::string_view prefix, std::string_view local, const char* nameEnd,
                     const char* tagEnd, bool selfClosing);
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
    Event event_ = Event::None;
    Name eventName_{Ns::None, {}};
    std::string_view eventText_;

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

template <FastXmlHandler Handler> bool FastXml::scan(PartStream& in, Handler& handler) {
    try {
        reset();
        for (;;) {
            const Step step = next();
            if (step == Step::Done) {
                switch (event_) {
                case Event::None:
                    break;
                case Event::Start:
                    handler.start(eventName_, attrs_);
                    break;
                case Event::Empty:
                    handler.start(eventName_, attrs_);
                    handler.end();
                    break;
                case Event::End:
                    handler.end();
                    break;
                case Event::Text:
                    handler.text(eventText_);
                    break;
                }
                continue;
            }
            if (step == Step::GiveUp)
                return false;
            if (stage_ == Stage::Epilog && eof_)
                return true;
            if (eof_ || !refill(in))
                return false; // the part ends inside its XML, or a token is too long
        }
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace xlsx::detail
