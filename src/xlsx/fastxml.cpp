#include "fastxml.h"

#include "text.h"

#include <algorithm>
#include <cstring>

// The steps of a tag run once per element of a large part: kept inside the scan loop.
#if defined(__GNUC__)
#define FASTXML_STEP inline __attribute__((always_inline))
#else
#define FASTXML_STEP inline
#endif

namespace xlsx::detail {

namespace {

// Byte classes. Text: 0 plain, 1 worth a closer look ('<', '&', '\r', '>', controls,
// non-ASCII); attribute values likewise (quotes, '<', '&', controls, non-ASCII).
// Names: bit 1 may start a name, bit 2 may continue one (':' is handled apart).
struct Tables {
    unsigned char text[256] = {};
    unsigned char attr[256] = {};
    unsigned char name[256] = {};
    constexpr Tables() {
        for (int c = 0; c < 256; ++c) {
            attr[c] =
                c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '"' || c == '\'' ? 1 : 0;
            text[c] = (c < 0x20 && c != '\t' && c != '\n') || c >= 0x80 || c == '&' || c == '\r' ||
                              c == '>' || c == '<'
                          ? 1
                          : 0;
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
            const bool other = (c >= '0' && c <= '9') || c == '.' || c == '-';
            name[c] = static_cast<unsigned char>((letter ? 1 : 0) | (letter || other ? 2 : 0));
        }
    }
};
constexpr Tables kTables;

// Length of the well-formed UTF-8 sequence at p that XML allows (no surrogates, no
// U+FFFE or U+FFFF, nothing past U+10FFFF), or 0.
std::size_t utf8Length(const unsigned char* p, const unsigned char* end) {
    const std::size_t left = static_cast<std::size_t>(end - p);
    const unsigned c = p[0];
    auto cont = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        if (c == 0xE0 && p[1] < 0xA0)
            return 0; // overlong
        if (c == 0xED && p[1] >= 0xA0)
            return 0; // surrogate
        if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE)
            return 0; // U+FFFE, U+FFFF
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        if (c == 0xF0 && p[1] < 0x90)
            return 0;
        if (c == 0xF4 && p[1] >= 0x90)
            return 0;
        return 4;
    }
    return 0;
}

constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNs = "http://www.w3.org/2000/xmlns/";

enum class NameScan { Ok, More, Bad };

// A name at p: prefix and local part (prefix empty without a colon). Names outside
// ASCII and names with more than one colon are Bad.
inline NameScan scanName(const char*& p, const char* end, std::string_view& prefix,
                         std::string_view& local) {
    const char* start = p;
    if (p == end)
        return NameScan::More;
    if (!(kTables.name[static_cast<unsigned char>(*p)] & 1))
        return NameScan::Bad;
    const char* colon = nullptr;
    ++p;
    for (;; ++p) {
        if (p == end)
            return NameScan::More;
        const auto c = static_cast<unsigned char>(*p);
        if (kTables.name[c] & 2)
            continue;
        if (c != ':')
            break;
        if (colon || p + 1 == end)
            return colon ? NameScan::Bad : NameScan::More;
        if (!(kTables.name[static_cast<unsigned char>(p[1])] & 1))
            return NameScan::Bad;
        colon = p;
    }
    if (colon) {
        prefix = std::string_view(start, static_cast<std::size_t>(colon - start));
        local = std::string_view(colon + 1, static_cast<std::size_t>(p - colon - 1));
    } else {
        prefix = {};
        local = std::string_view(start, static_cast<std::size_t>(p - start));
    }
    return NameScan::Ok;
}

inline void skipSpace(const char*& p, const char* end) {
    while (p < end && isXmlSpace(*p))
        ++p;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i])
            return false;
    }
    return true;
}

} // namespace

FastXml::FastXml(const Limits& limits, std::size_t chunk)
    : maxDepth_(limits.maxXmlDepth), chunk_(std::clamp<std::size_t>(chunk, 16, kMaxToken)) {}

FastXml::~FastXml() = default;

void FastXml::reset() {
    stage_ = Stage::Start;
    event_ = Event::None;
    names_.clear();
    lengths_.clear();
    bindings_.clear();
    defaultNs_ = Ns::None;
    if (cap_ != chunk_) {
        buf_ = std::make_unique_for_overwrite<char[]>(chunk_);
        cap_ = chunk_;
    }
    pos_ = end_ = buf_.get();
    eof_ = false;
}

FastXml::Step FastXml::next() {
    event_ = Event::None;
    switch (stage_) {
    case Stage::Start:
        return start();
    case Stage::Prolog:
        return prolog();
    case Stage::Root:
        return content();
    case Stage::Epilog:
        return epilog();
    }
    return Step::GiveUp;
}

// Keeps the unfinished token, moves it to the front and reads behind it; a token that
// fills the buffer doubles it, up to kMaxToken.
bool FastXml::refill(PartStream& in) {
    const std::size_t keep = static_cast<std::size_t>(end_ - pos_);
    char* b = buf_.get();
    if (keep == cap_) {
        if (cap_ >= kMaxToken)
            return false;
        const std::size_t cap = std::min(cap_ * 2, kMaxToken);
        auto grown = std::make_unique_for_overwrite<char[]>(cap);
        std::memcpy(grown.get(), pos_, keep);
        buf_ = std::move(grown);
        cap_ = cap;
        b = buf_.get();
    } else if (pos_ != b && keep > 0) {
        std::memmove(b, pos_, keep);
    }
    pos_ = b;
    end_ = b + keep;
    const std::size_t n = in.read(b + keep, cap_ - keep);
    if (n == 0)
        eof_ = true;
    end_ += n;
    return true;
}

// The byte order mark and the XML declaration, at the very start only.
FastXml::Step FastXml::start() {
    const char* p = pos_;
    const std::size_t have = static_cast<std::size_t>(end_ - p);
    if (have < 8 && !eof_)
        return Step::More;
    if (have >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        p += 3;
    if (end_ - p >= 5 && std::memcmp(p, "<?xml", 5) == 0) {
        const char* close = nullptr;
        for (const char* q = p + 5; q + 1 < end_; ++q)
            if (q[0] == '?' && q[1] == '>') {
                close = q;
                break;
            }
        if (!close)
            return Step::More;
        if (!declaration(p + 5, close))
            return Step::GiveUp;
        p = close + 2;
    }
    pos_ = p;
    stage_ = Stage::Prolog;
    return Step::Done;
}

// The pseudo-attributes of the XML declaration between "<?xml" and "?>".
bool FastXml::declaration(const char* p, const char* end) const {
    auto pseudo = [&](std::string_view name, std::string_view& value) {
        const char* q = p;
        if (q == end || !isXmlSpace(*q))
            return false;
        skipSpace(q, end);
        if (static_cast<std::size_t>(end - q) < name.size() ||
            std::string_view(q, name.size()) != name)
            return false;
        q += name.size();
        skipSpace(q, end);
        if (q == end || *q != '=')
            return false;
        ++q;
        skipSpace(q, end);
        if (q == end || (*q != '"' && *q != '\''))
            return false;
        const char quote = *q++;
        const char* v = q;
        while (q < end && *q != quote)
            ++q;
        if (q == end)
            return false;
        value = std::string_view(v, static_cast<std::size_t>(q - v));
        p = q + 1;
        return true;
    };
    std::string_view v;
    if (!pseudo("version", v) || v != "1.0")
        return false;
    if (pseudo("encoding", v) && !equalsNoCase(v, "utf-8"))
        return false;
    if (pseudo("standalone", v) && v != "yes" && v != "no")
        return false;
    skipSpace(p, end);
    return p == end;
}

// White space before the root element, then the root's start tag.
FastXml::Step FastXml::prolog() {
    skipSpace(pos_, end_);
    if (pos_ == end_)
        return Step::More;
    if (*pos_ != '<')
        return Step::GiveUp;
    return startTag();
}

// White space after the root element, up to the end of the part.
FastXml::Step FastXml::epilog() {
    skipSpace(pos_, end_);
    return pos_ == end_ ? Step::More : Step::GiveUp;
}

// Text (up to '<') or an attribute value (up to its closing quote) from p: p stops at
// `stop`. `needsDecode` is set when the run holds what decode() must turn into its value:
// references, carriage returns, and in an attribute value tabs and line feeds. Gives up
// on a control character, on malformed UTF-8, on "]]>" in text and '<' in a value.
template <bool InAttribute>
FASTXML_STEP FastXml::Step FastXml::scanRun(const char* start, const char*& p, const char* end,
                                            char stop, bool& needsDecode) {
    const unsigned char* table = InAttribute ? kTables.attr : kTables.text;
    for (;;) {
        if (p == end)
            return Step::More;
        const auto c = static_cast<unsigned char>(*p);
        if (!table[c]) {
            ++p;
            continue;
        }
        if (c == static_cast<unsigned char>(stop))
            return Step::Done;
        if (c >= 0x80) {
            const std::size_t n = utf8Length(reinterpret_cast<const unsigned char*>(p),
                                             reinterpret_cast<const unsigned char*>(end));
            if (n == 0)
                return end - p < 4 ? Step::More : Step::GiveUp; // maybe cut by the buffer
            p += n;
            continue;
        }
        if (c == '&' || c == '\r' || (InAttribute && (c == '\t' || c == '\n'))) {
            needsDecode = true;
        } else if (c == '>') { // in text only: "]]>" may not appear there
            if (p - start >= 2 && p[-1] == ']' && p[-2] == ']')
                return Step::GiveUp;
        } else if (c != '"' && c != '\'') { // the other quote, in a value only
            return Step::GiveUp;            // a control character, or '<' in a value
        }
        ++p;
    }
}

// Inside the root: a tag, or the text up to the next one.
FastXml::Step FastXml::content() {
    if (pos_ == end_)
        return Step::More;
    if (*pos_ == '<') {
        if (end_ - pos_ < 2)
            return Step::More;
        return pos_[1] == '/' ? endTag() : startTag();
    }
    bool needsDecode = false;
    const char* p = pos_;
    if (const Step step = scanRun<false>(pos_, p, end_, '<', needsDecode); step != Step::Done)
        return step;
    const char* const lt = p;
    if (!needsDecode) {
        eventText_ = std::string_view(pos_, static_cast<std::size_t>(lt - pos_));
    } else {
        if (!decode(pos_, lt, text_, false))
            return Step::GiveUp;
        eventText_ = text_;
    }
    event_ = Event::Text;
    pos_ = lt;
    return Step::Done;
}

// A name at p, as a step: Done, More when the buffer ends in it, GiveUp when it is bad.
FASTXML_STEP FastXml::Step FastXml::nameAt(const char*& p, std::string_view& prefix,
                                           std::string_view& local) const {
    switch (scanName(p, end_, prefix, local)) {
    case NameScan::More:
        return Step::More;
    case NameScan::Bad:
        return Step::GiveUp;
    case NameScan::Ok:
        break;
    }
    return Step::Done;
}

int FastXml::uriId(std::string_view uri) const {
    for (const Binding& b : bindings_)
        if (b.uri == uri)
            return b.id;
    return static_cast<int>(bindings_.size()) + 1;
}

// The namespace declarations of the root element.
bool FastXml::declare() {
    bool hasDefault = false;
    for (const RawAttribute& a : raw_) {
        const bool isDefault = a.prefix.empty() && a.local == "xmlns";
        if (!isDefault && a.prefix != "xmlns")
            continue;
        if (a.decode || a.value == kXmlNs || a.value == kXmlnsNs)
            return false;
        if (isDefault) {
            if (hasDefault)
                return false;
            hasDefault = true;
            defaultNs_ = a.value.empty() ? Ns::None : nsOf(a.value);
            continue;
        }
        if (a.value.empty() || a.local == "xml" || a.local == "xmlns")
            return false;
        for (const Binding& b : bindings_)
            if (b.prefix == a.local)
                return false;
        const int id = uriId(a.value);
        bindings_.push_back({std::string(a.local), std::string(a.value), nsOf(a.value), id});
    }
    return true;
}

// Adds an attribute of the current tag (namespace declarations left out) to attrs_.
bool FastXml::attribute(const RawAttribute& a) {
    Ns ns = Ns::None;
    int id = 0; // no namespace
    if (!a.prefix.empty()) {
        if (a.prefix == "xml") {
            ns = Ns::Other;
            id = -1;
        } else {
            const Binding* b = binding(a.prefix);
            if (!b)
                return false;
            ns = b->ns;
            id = b->id;
        }
    }
    const std::size_t n = attrs_.size();
    for (std::size_t i = 0; i < n; ++i)
        if (ids_[i] == id && attrs_[i].local.size() == a.local.size() &&
            attrs_[i].local[0] == a.local[0] && attrs_[i].local == a.local)
            return false; // the same attribute twice
    std::string_view value = a.value;
    if (a.decode) {
        if (decoded_.size() <= n)
            decoded_.resize(n + 1);
        if (!decode(a.value.data(), a.value.data() + a.value.size(), decoded_[n], true))
            return false;
        value = decoded_[n];
    }
    FastAttribute& f = attrs_.emplace_back();
    f.ns = ns;
    f.local = a.local;
    f.value = value;
    ids_.push_back(id);
    return true;
}

const FastXml::Binding* FastXml::binding(std::string_view prefix) const {
    for (const Binding& b : bindings_)
        if (b.prefix == prefix)
            return &b;
    return nullptr;
}

bool FastXml::isDeclaration(const RawAttribute& a) {
    return a.prefix.empty() ? a.local == "xmlns" : a.prefix == "xmlns";
}

FastXml::Step FastXml::startTag() {
    const char* p = pos_ + 1;
    std::string_view prefix, local;
    if (const Step step = nameAt(p, prefix, local); step != Step::Done)
        return step; // also "<!" and "<?"
    const char* const nameEnd = p;
    // The root's attributes wait for its namespace declarations; the others are added
    // as they come.
    const bool root = stage_ == Stage::Prolog;
    raw_.clear();
    attrs_.clear();
    ids_.clear();
    bool selfClosing = false;
    for (;;) {
        if (p == end_)
            return Step::More;
        if (*p == '>') {
            ++p;
            break;
        }
        if (*p == '/') {
            if (p + 1 == end_)
                return Step::More;
            if (p[1] != '>')
                return Step::GiveUp;
            p += 2;
            selfClosing = true;
            break;
        }
        if (!isXmlSpace(*p))
            return Step::GiveUp;
        skipSpace(p, end_);
        if (p == end_)
            return Step::More;
        if (*p == '>' || *p == '/')
            continue;
        RawAttribute a;
        if (const Step step = rawAttribute(p, a); step != Step::Done)
            return step;
        if (root)
            raw_.push_back(a);
        else if (isDeclaration(a) || !attribute(a))
            return Step::GiveUp; // namespace declarations below the root, or a bad attribute
    }
    if (root && !rootAttributes())
        return Step::GiveUp;
    return openElement(prefix, local, nameEnd, p, selfClosing);
}

// One attribute at p: its name, '=' and its quoted value; p ends past the closing quote.
FASTXML_STEP FastXml::Step FastXml::rawAttribute(const char*& p, RawAttribute& a) const {
    if (const Step step = nameAt(p, a.prefix, a.local); step != Step::Done)
        return step;
    skipSpace(p, end_);
    if (p == end_)
        return Step::More;
    if (*p != '=')
        return Step::GiveUp;
    ++p;
    skipSpace(p, end_);
    if (p == end_)
        return Step::More;
    if (*p != '"' && *p != '\'')
        return Step::GiveUp;
    const char quote = *p++;
    a.decode = false;
    const char* q = p;
    if (const Step step = scanRun<true>(p, q, end_, quote, a.decode); step != Step::Done)
        return step;
    a.value = std::string_view(p, static_cast<std::size_t>(q - p));
    p = q + 1;
    return Step::Done;
}

// The root's namespace declarations, then its other attributes.
bool FastXml::rootAttributes() {
    if (!declare())
        return false;
    for (const RawAttribute& a : raw_)
        if (!isDeclaration(a) && !attribute(a))
            return false;
    return true;
}

// A complete start tag from pos_ to tagEnd: the element's namespace, and the element on
// the stack of open ones unless it closes itself.
FASTXML_STEP FastXml::Step FastXml::openElement(std::string_view prefix, std::string_view local,
                                                const char* nameEnd, const char* tagEnd,
                                                bool selfClosing) {
    if (lengths_.size() >= maxDepth_)
        return Step::GiveUp;
    Name name{defaultNs_, local};
    if (!prefix.empty()) {
        const Binding* b = binding(prefix);
        if (!b)
            return Step::GiveUp;
        name.ns = b->ns;
    }
    eventName_ = name;
    stage_ = Stage::Root;
    if (selfClosing) {
        event_ = Event::Empty;
        if (lengths_.empty())
            stage_ = Stage::Epilog;
    } else {
        const std::size_t length = static_cast<std::size_t>(nameEnd - pos_ - 1);
        names_.append(pos_ + 1, length);
        lengths_.push_back(length);
        event_ = Event::Start;
    }
    pos_ = tagEnd;
    return Step::Done;
}

FastXml::Step FastXml::endTag() {
    const char* p = pos_ + 2;
    std::string_view prefix, local;
    if (const Step step = nameAt(p, prefix, local); step != Step::Done)
        return step;
    const std::string_view name(pos_ + 2, static_cast<std::size_t>(p - pos_ - 2));
    skipSpace(p, end_);
    if (p == end_)
        return Step::More;
    if (*p != '>' || lengths_.empty())
        return Step::GiveUp;
    const std::size_t length = lengths_.back();
    if (name.size() != length)
        return Step::GiveUp; // mismatched tag
    const char* open = names_.data() + names_.size() - length;
    for (std::size_t i = 0; i < length; ++i)
        if (name[i] != open[i])
            return Step::GiveUp;
    names_.resize(names_.size() - length);
    lengths_.pop_back();
    pos_ = p + 1;
    event_ = Event::End;
    if (lengths_.empty())
        stage_ = Stage::Epilog;
    return Step::Done;
}

bool FastXml::decode(const char* p, const char* end, std::string& out, bool attribute) const {
    out.clear();
    while (p < end) {
        const char c = *p;
        if (c == '&') {
            const char* semi = static_cast<const char*>(
                std::memchr(p + 1, ';', static_cast<std::size_t>(end - p - 1)));
            if (!semi)
                return false;
            const std::string_view ent(p + 1, static_cast<std::size_t>(semi - p - 1));
            if (!ent.empty() && ent[0] == '#') {
                const bool hex = ent.size() > 1 && ent[1] == 'x';
                const std::string_view digits = ent.substr(hex ? 2 : 1);
                if (digits.empty())
                    return false;
                std::uint32_t cp = 0;
                for (const char d : digits) {
                    int v;
                    if (d >= '0' && d <= '9')
                        v = d - '0';
                    else if (hex && d >= 'a' && d <= 'f')
                        v = d - 'a' + 10;
                    else if (hex && d >= 'A' && d <= 'F')
                        v = d - 'A' + 10;
                    else
                        return false;
                    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
                    if (cp > 0x10FFFF)
                        return false;
                }
                const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD ||
                                     (cp >= 0x20 && cp <= 0xD7FF) ||
                                     (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
                if (!allowed)
                    return false;
                appendUtf8(out, cp);
            } else if (ent == "amp") {
                out += '&';
            } else if (ent == "lt") {
                out += '<';
            } else if (ent == "gt") {
                out += '>';
            } else if (ent == "quot") {
                out += '"';
            } else if (ent == "apos") {
                out += '\'';
            } else {
                return false;
            }
            p = semi + 1;
        } else if (c == '\r') {
            // Line ends: "\r\n" and a lone "\r" read as "\n" (a space in an attribute).
            out += attribute ? ' ' : '\n';
            p += p + 1 < end && p[1] == '\n' ? 2 : 1;
        } else if (attribute && (c == '\n' || c == '\t')) {
            out += ' ';
            ++p;
        } else {
            out += c;
            ++p;
        }
    }
    return true;
}

} // namespace xlsx::detail
