/*
 * Turns a WorkbookSpec into the XML parts of an .xlsx package and zips them in memory with libzip.
 * The Cell factories only fill a Cell's type, text, number, format and formula. buildParts walks
 * each sheet, sorts its cells by row and column and writes the worksheet XML. As it goes it
 * numbers shared strings and cell formats in order of first use, so the workbook, relationships,
 * content types, styles and shared-strings parts written afterwards agree with the indices the
 * sheets already used. zip packs parts in the order given, and setPart and part let a test edit
 * parts between buildParts and zip.
 */
#include "xlsx_writer.h"

#include "utf8_path.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace xlsxtest {

// buildParts gives equal texts one shared-string index, numbered across all sheets in order of
// first use.
Cell text(std::string s) {
    Cell c;
    c.type = Cell::Type::Shared;
    c.text = std::move(s);
    return c;
}
Cell inlineText(std::string s) {
    Cell c;
    c.type = Cell::Type::Inline;
    c.text = std::move(s);
    return c;
}
Cell number(double v, Format f) {
    Cell c;
    c.type = Cell::Type::Number;
    c.number = v;
    c.format = std::move(f);
    return c;
}
Cell boolean(bool b) {
    Cell c;
    c.type = Cell::Type::Boolean;
    c.boolean = b;
    return c;
}
Cell error(std::string literal) {
    Cell c;
    c.type = Cell::Type::Error;
    c.text = std::move(literal);
    return c;
}
Cell isoDate(std::string iso, Format f) {
    Cell c;
    c.type = Cell::Type::IsoDate;
    c.text = std::move(iso);
    c.format = std::move(f);
    return c;
}
Cell styled(Format f) {
    Cell c;
    c.type = Cell::Type::Styled;
    c.format = std::move(f);
    return c;
}
// FormulaOnly makes buildParts write the <f> element with no <v>, so the cell has no cached
// result.
Cell formula(std::string f) {
    Cell c;
    c.type = Cell::Type::FormulaOnly;
    c.formula = std::move(f);
    return c;
}
// Starts from number's cell, so the cached value is written like a plain number with fmt's style;
// only the formula is added.
Cell formula(std::string f, double cached, Format fmt) {
    Cell c = number(cached, std::move(fmt));
    c.formula = std::move(f);
    return c;
}
// buildParts checks formula to choose this t="str" form with the text in <v> over inlineText's
// <is> element.
Cell formulaText(std::string f, std::string cached) {
    Cell c;
    c.type = Cell::Type::Inline; // written as t="str"
    c.text = std::move(cached);
    c.formula = std::move(f);
    return c;
}
Cell formulaBool(std::string f, bool cached) {
    Cell c = boolean(cached);
    c.formula = std::move(f);
    return c;
}
Cell formulaError(std::string f, std::string cached) {
    Cell c = error(std::move(cached));
    c.formula = std::move(f);
    return c;
}
// Only matters on a cell with a formula: cells with an si and no ref get an empty <f t="shared"
// si=.../>, and the one with a ref gets the formula text.
Cell shared(Cell c, int si, std::string ref) {
    c.sharedIndex = si;
    c.sharedRef = std::move(ref);
    return c;
}

namespace {

// Escapes the characters that would end an element or a double-quoted attribute; attributes here
// are all double-quoted, so the apostrophe is left as is.
std::string esc(std::string_view s) {
    std::string out;
    for (char ch : s) {
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

// Reads the uppercase letters as a base-26 column with A = 1 ("AB" gives 1*26 + 2 = 28) and the
// rest as the row. Returns false when no letter comes first or nothing follows the letters, so
// "a1" and "AB" are refused; the rest goes to std::stoi, which takes a leading number and throws
// when there is none.
bool splitRef(const std::string& ref, int& col, int& row) {
    std::size_t i = 0;
    col = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z')
        col = col * 26 + (ref[i++] - 'A' + 1);
    if (i == 0 || i == ref.size())
        return false;
    row = std::stoi(ref.substr(i));
    return true;
}

// %.17g keeps enough significant digits for any double to read back as the same value, so the
// reader is tested on the exact stored number.
std::string num(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// relType ends in a slash and gets the relationship kind ("worksheet", "styles", "sharedStrings")
// appended.
struct Names {
    std::string main, rel, relType, docRelType;
};

Names namesFor(bool strict) {
    if (strict)
        return {"http://purl.oclc.org/ooxml/spreadsheetml/main",
                "http://purl.oclc.org/ooxml/officeDocument/relationships",
                "http://purl.oclc.org/ooxml/officeDocument/relationships/",
                "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument"};
    return {kMainNs, "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
            "http://schemas.openxmlformats.org/officeDocument/2006/relationships/",
            "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument"};
}

} // namespace

Parts buildParts(const WorkbookSpec& book) {
    const Names ns = namesFor(book.strict);
    // With a prefix such as "x", el turns every SpreadsheetML element into "x:name" and the main
    // namespace is bound to that prefix instead of being the default; xml:space and r:id keep
    // their own prefixes.
    const std::string p = book.prefix.empty() ? "" : book.prefix + ":";
    const std::string xmlns = book.prefix.empty()
                                  ? " xmlns=\"" + ns.main + "\""
                                  : " xmlns:" + book.prefix + "=\"" + ns.main + "\"";
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    auto el = [&](const std::string& name) { return p + name; };

    // Shared strings and formats, numbered in order of first use.
    std::vector<std::string> strings;
    std::map<std::string, int> stringIndex;
    // Index 0 is the default Format, matching the first xf in cellXfs, so cells without a format
    // get no s attribute.
    std::vector<Format> formats{Format{}};
    std::map<Format, int> formatIndex{{Format{}, 0}};
    std::map<std::string, int> customIds;
    // Returns f's cellXfs index, adding it on first use; a custom code also gets a numFmtId
    // counting from 164. Example: number(1, 14) then number(2, "0.00") in an empty book get styles
    // 1 and 2, and "0.00" gets id 164.
    auto styleOf = [&](const Format& f) {
        const auto [it, added] = formatIndex.emplace(f, static_cast<int>(formats.size()));
        if (added)
            formats.push_back(f);
        if (!f.code.empty() && !customIds.count(f.code))
            customIds.emplace(f.code, 164 + static_cast<int>(customIds.size()));
        return it->second;
    };

    Parts parts;
    std::vector<std::string> sheetXml;
    for (const SheetSpec& sheet : book.sheets) {
        // Rows in order, cells in order.
        std::map<int, std::map<int, const Cell*>> rows;
        // Keys sort as strings, so "A10" comes before "A2"; parsing them into this nested map puts
        // rows and columns in numeric order. The map holds pointers into sheet.cells, which
        // outlives it.
        for (const auto& [ref, cell] : sheet.cells) {
            int col = 0, row = 0;
            if (!splitRef(ref, col, row))
                throw std::runtime_error("xlsx_writer: bad cell reference " + ref);
            rows[row][col] = &cell;
        }
        std::string x = decl + "<" + el("worksheet") + xmlns + " xmlns:r=\"" + ns.rel + "\"><" +
                        el("sheetData") + ">";
        for (const auto& [row, cells] : rows) {
            x += "<" + el("row") + (book.rowRefs ? " r=\"" + std::to_string(row) + "\"" : "") + ">";
            int expectedCol = 1;
            for (const auto& [col, cellPtr] : cells) {
                const Cell& c = *cellPtr;
                // Without r attributes a reader places cells by their order, so a gap would shift
                // every later cell; this throws on the first column that does not follow the
                // previous one.
                if (!book.cellRefs && col != expectedCol)
                    throw std::runtime_error("xlsx_writer: without cell references the cells of a "
                                             "row must be contiguous from A");
                expectedCol = col + 1;
                std::string ref;
                // Rebuilds the letters in bijective base 26: col 28 gives 27 % 26 = 1, 'B', then k
                // = 27 / 26 = 1 gives 'A', so "AB".
                for (int k = col; k > 0; k = (k - 1) / 26)
                    ref.insert(ref.begin(), static_cast<char>('A' + (k - 1) % 26));
                ref += std::to_string(row);
                std::string attrs = book.cellRefs ? " r=\"" + ref + "\"" : "";
                // Runs for every cell, including Styled ones with no value, so each format is
                // registered.
                const int style = styleOf(c.format);
                if (style != 0)
                    attrs += " s=\"" + std::to_string(style) + "\"";
                std::string body;
                if (c.formula) {
                    std::string fa;
                    if (c.sharedIndex >= 0) {
                        fa = " t=\"shared\" si=\"" + std::to_string(c.sharedIndex) + "\"";
                        if (!c.sharedRef.empty())
                            fa += " ref=\"" + c.sharedRef + "\"";
                    }
                    // A shared-formula cell without a ref takes its formula from the cell with the
                    // same si and a ref, so it gets an empty <f>; any other formula is written as
                    // escaped text.
                    const bool child = c.sharedIndex >= 0 && c.sharedRef.empty();
                    body = child
                               ? "<" + el("f") + fa + "/>"
                               : "<" + el("f") + fa + ">" + esc(*c.formula) + "</" + el("f") + ">";
                }
                auto v = [&](const std::string& s) {
                    return "<" + el("v") + ">" + s + "</" + el("v") + ">";
                };
                // The cached value is appended after the <f> already in body. FormulaOnly and
                // Styled add nothing, so a Styled cell without formula becomes an empty <c/>
                // holding only its reference and style.
                switch (c.type) {
                case Cell::Type::Shared: {
                    // <v> holds the index into the table; a repeated text reuses its first index.
                    const auto [it, added] =
                        stringIndex.emplace(c.text, static_cast<int>(strings.size()));
                    if (added)
                        strings.push_back(c.text);
                    attrs += " t=\"s\"";
                    body += v(std::to_string(it->second));
                    break;
                }
                case Cell::Type::Inline:
                    if (c.formula) {
                        attrs += " t=\"str\"";
                        body += v(esc(c.text));
                    } else {
                        attrs += " t=\"inlineStr\"";
                        body += "<" + el("is") + "><" + el("t") + " xml:space=\"preserve\">" +
                                esc(c.text) + "</" + el("t") + "></" + el("is") + ">";
                    }
                    break;
                case Cell::Type::Number:
                    body += v(num(c.number));
                    break;
                case Cell::Type::Boolean:
                    attrs += " t=\"b\"";
                    body += v(c.boolean ? "1" : "0");
                    break;
                case Cell::Type::Error:
                    attrs += " t=\"e\"";
                    body += v(esc(c.text));
                    break;
                case Cell::Type::IsoDate:
                    attrs += " t=\"d\"";
                    body += v(esc(c.text));
                    break;
                case Cell::Type::FormulaOnly:
                case Cell::Type::Styled:
                    break;
                }
                x += "<" + el("c") + attrs +
                     (body.empty() ? "/>" : ">" + body + "</" + el("c") + ">");
            }
            x += "</" + el("row") + ">";
        }
        x += "</" + el("sheetData") + "></" + el("worksheet") + ">";
        sheetXml.push_back(std::move(x));
    }

    // With absoluteTargets targets start at the package root; otherwise they are relative to xl/,
    // the folder of workbook.xml.
    const std::string base = book.absoluteTargets ? "/xl/" : "";
    std::string types =
        decl +
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
    std::string wbRels =
        decl +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    std::string wb = decl + "<" + el("workbook") + xmlns + " xmlns:r=\"" + ns.rel + "\">";
    wb += "<" + el("workbookPr") + (book.date1904 ? " date1904=\"1\"" : "") + "/>";
    wb += "<" + el("sheets") + ">";
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        // Sheet relationships start at rId10 so they never meet rId1 (styles) or rId2 (shared
        // strings).
        const std::string rid = "rId" + std::to_string(i + 10);
        wb += "<" + el("sheet") + " name=\"" + esc(book.sheets[i].name) + "\" sheetId=\"" + n +
              "\" r:id=\"" + rid + "\"/>";
        wbRels += "<Relationship Id=\"" + rid + "\" Type=\"" + ns.relType +
                  "worksheet\" Target=\"" + base + "worksheets/sheet" + n + ".xml\"/>";
        types += "<Override PartName=\"/xl/worksheets/sheet" + n +
                 ".xml\" "
                 "ContentType=\"application/"
                 "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    }
    wb += "</" + el("sheets") + "></" + el("workbook") + ">";
    wbRels += "<Relationship Id=\"rId1\" Type=\"" + ns.relType + "styles\" Target=\"" + base +
              "styles.xml\"/>";
    // The part, its relationship and its content type appear only when some cell used a shared
    // string. The default "xl/sharedStrings.xml" becomes "sharedStrings.xml" relative to xl/, or
    // "/xl/sharedStrings.xml" with absoluteTargets.
    if (!strings.empty()) {
        std::string target = book.sharedStringsPart;
        if (!book.absoluteTargets && target.rfind("xl/", 0) == 0)
            target = target.substr(3);
        else if (book.absoluteTargets)
            target = "/" + target;
        wbRels += "<Relationship Id=\"rId2\" Type=\"" + ns.relType + "sharedStrings\" Target=\"" +
                  target + "\"/>";
        types += "<Override PartName=\"/" + book.sharedStringsPart +
                 "\" "
                 "ContentType=\"application/"
                 "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
    }
    wbRels += "</Relationships>";
    types += "</Types>";

    std::string styles = decl + "<" + el("styleSheet") + xmlns + ">";
    if (!customIds.empty()) {
        // Codes are listed in code order, not id order; each id was fixed when styleOf first saw
        // the code.
        styles += "<" + el("numFmts") + " count=\"" + std::to_string(customIds.size()) + "\">";
        for (const auto& [code, id] : customIds)
            styles += "<" + el("numFmt") + " numFmtId=\"" + std::to_string(id) +
                      "\" formatCode=\"" + esc(code) + "\"/>";
        styles += "</" + el("numFmts") + ">";
    }
    styles += "<" + el("fonts") + " count=\"1\"><" + el("font") + "/></" + el("fonts") + ">";
    styles += "<" + el("cellStyleXfs") + " count=\"1\"><" + el("xf") + " numFmtId=\"0\"/></" +
              el("cellStyleXfs") + ">";
    // One xf per distinct Format in the order styleOf added them, so an s value is an index into
    // this list.
    styles += "<" + el("cellXfs") + " count=\"" + std::to_string(formats.size()) + "\">";
    for (const Format& f : formats) {
        // A custom code wins over id; at() finds every code because styleOf registered each one it
        // saw.
        const int id = f.code.empty() ? f.id : customIds.at(f.code);
        styles +=
            "<" + el("xf") + " numFmtId=\"" + std::to_string(id) + "\" applyNumberFormat=\"1\"/>";
    }
    styles += "</" + el("cellXfs") + "></" + el("styleSheet") + ">";

    // Content types come first, then the package relationships; the sheets are zipped last, in
    // book.sheets order.
    parts.emplace_back("[Content_Types].xml", types);
    parts.emplace_back(
        "_rels/.rels",
        decl +
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"" +
            ns.docRelType + "\" Target=\"" + (book.absoluteTargets ? "/" : "") +
            "xl/workbook.xml\"/></Relationships>");
    parts.emplace_back("xl/workbook.xml", wb);
    parts.emplace_back("xl/_rels/workbook.xml.rels", wbRels);
    parts.emplace_back("xl/styles.xml", styles);
    if (!strings.empty()) {
        std::string sst = decl + "<" + el("sst") + xmlns + " count=\"" +
                          std::to_string(strings.size()) + "\" uniqueCount=\"" +
                          std::to_string(strings.size()) + "\">";
        for (const auto& s : strings)
            sst += "<" + el("si") + "><" + el("t") + " xml:space=\"preserve\">" + esc(s) + "</" +
                   el("t") + "></" + el("si") + ">";
        sst += "</" + el("sst") + ">";
        parts.emplace_back(book.sharedStringsPart, sst);
    }
    for (std::size_t i = 0; i < sheetXml.size(); ++i)
        parts.emplace_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                           std::move(sheetXml[i]));
    return parts;
}

// Builds the archive in a growable libzip buffer source rather than a file.
std::string zip(const Parts& parts, bool compress) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!buffer)
        throw std::runtime_error("xlsx_writer: zip_source_buffer_create failed");
    // zip_close would otherwise free the buffer source with the archive; the extra reference lets
    // it be read back afterwards, and each path below frees it once.
    zip_source_keep(buffer);
    zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
    if (!z) {
        zip_source_free(buffer);
        throw std::runtime_error("xlsx_writer: zip_open_from_source failed");
    }
    for (const auto& [name, content] : parts) {
        // With freep 0 libzip reads from the parts' strings without owning them, so parts must
        // stay alive until zip_close, which runs before return. ZIP_FL_OVERWRITE lets a later part
        // with a repeated name replace the earlier entry.
        zip_source_t* s = zip_source_buffer(z, content.data(), content.size(), 0);
        const zip_int64_t idx =
            s ? zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
        if (idx < 0) {
            zip_source_free(s);
            zip_discard(z);
            zip_source_free(buffer);
            throw std::runtime_error("xlsx_writer: cannot add " + name);
        }
        zip_set_file_compression(z, static_cast<zip_uint64_t>(idx),
                                 compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        zip_source_free(buffer);
        throw std::runtime_error("xlsx_writer: zip_close failed");
    }
    std::string out;
    zip_stat_t st;
    // After zip_close the buffer source holds the finished archive, and its stat gives the size to
    // read.
    if (zip_source_stat(buffer, &st) == 0 && zip_source_open(buffer) == 0) {
        out.resize(st.size);
        const zip_int64_t n = zip_source_read(buffer, out.data(), st.size);
        zip_source_close(buffer);
        out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    }
    zip_source_free(buffer);
    // A failed stat, open or read leaves out empty, which is reported here.
    if (out.empty())
        throw std::runtime_error("xlsx_writer: cannot read the zip back");
    return out;
}

std::string build(const WorkbookSpec& book) {
    return zip(buildParts(book), book.compress);
}

void writeFile(const std::string& path, const std::string& bytes) {
    // Wide on Windows: the name may have letters outside the ANSI code page.
    std::ofstream out(files::pathFromUtf8(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("xlsx_writer: cannot write " + path);
}

// Matches the first part with that name; removing a missing part does nothing, and a new part goes
// at the end, so it is zipped last.
void setPart(Parts& parts, const std::string& name, std::optional<std::string> content) {
    const auto it =
        std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return p.first == name; });
    if (!content) {
        if (it != parts.end())
            parts.erase(it);
    } else if (it != parts.end()) {
        it->second = std::move(*content);
    } else {
        parts.emplace_back(name, std::move(*content));
    }
}

// The reference points into parts and lasts until parts changes size; tests assign through it to
// replace a part's text.
std::string& part(Parts& parts, const std::string& name) {
    const auto it =
        std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return p.first == name; });
    if (it == parts.end())
        throw std::runtime_error("xlsx_writer: no part " + name);
    return it->second;
}

// The two shared strings make buildParts write the shared-strings part with "s0" at index 0 and
// "s1" at index 1, so hand-written sheet XML can use t="s" cells with <v>0</v> or <v>1</v>. Only
// the sheet part is replaced, and it is zipped with compression.
std::string withSheet(const std::string& sheetXml) {
    WorkbookSpec book;
    book.sheets.push_back({"Sheet1", {{"A1", text("s0")}, {"A2", text("s1")}}});
    Parts parts = buildParts(book);
    part(parts, "xl/worksheets/sheet1.xml") = sheetXml;
    return zip(parts);
}

} // namespace xlsxtest
