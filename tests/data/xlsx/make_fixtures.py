#!/usr/bin/python3
"""Makes the committed .xlsx fixtures of the workbook reader's tests.

Real producers: openpyxl and XlsxWriter (Debian python3-openpyxl, python3-xlsxwriter)
and, when `soffice` is installed (libreoffice-calc-nogui), LibreOffice converting the
openpyxl file. Faults: one small package per fault under faults/, built with zipfile.

Run from anywhere: /usr/bin/python3 tests/data/xlsx/make_fixtures.py
"""
import datetime
import os
import shutil
import struct
import subprocess
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
FAULTS = os.path.join(HERE, "faults")
FIXED_TIME = (2024, 1, 1, 0, 0, 0)  # zip entry timestamps, so reruns give equal bytes


def invoice_rows():
    """The cells of a small invoice, as (reference, value, number format or None)."""
    return [
        ("B6", "RO7102846", None),
        ("B13", "RO49BTRL01301202S12345XX", None),
        ("B14", "Banca Transilvania", None),
        ("I4", "Client Științe SRL", None),
        ("I6", "ro 123456", None),
        ("I8", "RO02RNCB0000000000000001", None),
        ("I9", "BCR", None),
        ("I10", "C12/2023, 01.01.2024-31.12.2024", None),
        ("I11", 4711, None),
        ("H17", "POD 5940000000000001", None),
        ("G15", "VRN", None),
        ("G16", 1001, None),
        ("G17", datetime.datetime(2024, 3, 1), "dd.mm.yyyy"),
        ("G18", datetime.datetime(2024, 3, 31, 14, 30), "dd.mm.yyyy hh:mm"),
        ("G19", "Februarie 2024", None),
        ("A25", " Nr. Crt. ", None),
        ("A26", 1, None),
        ("B26", "Energie activă", None),
        ("H26", "MWh", None),
        ("I26", 12.5, "#,##0.000"),
        ("J26", 1234.5, "#,##0.00"),
        ("K26", "=I26*J26", "#,##0.00"),
        ("L26", "=ROUND(K26*0.19,2)", "#,##0.00"),
        ("A27", 2, None),
        ("B27", 'Text with "quotes", a \\ and\na line break', None),
        ("I27", datetime.time(14, 30), "hh:mm"),
        ("J27", True, None),
        ("K27", 0.000015, None),
        ("L27", 123456789012345678, None),
    ]


def make_openpyxl(path, epoch1904=False):
    import openpyxl
    from openpyxl.utils.datetime import CALENDAR_MAC_1904

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Factura"
    if epoch1904:
        wb.epoch = CALENDAR_MAC_1904
    for ref, value, fmt in invoice_rows():
        ws[ref] = value
        if fmt:
            ws[ref].number_format = fmt
    ws["C30"].number_format = "dd.mm.yyyy"  # formatting only: an empty place
    other = wb.create_sheet("Alta")
    other["A1"] = "second sheet"
    wb.save(path)


def make_xlsxwriter(path, constant_memory=False, date_1904=False):
    import xlsxwriter

    wb = xlsxwriter.Workbook(path, {"constant_memory": constant_memory, "date_1904": date_1904})
    ws = wb.add_worksheet("Factura")
    bold = wb.add_format({"bold": True})
    date = wb.add_format({"num_format": "dd/mm/yyyy"})
    datetime_fmt = wb.add_format({"num_format": "yyyy-mm-dd hh:mm:ss"})
    time = wb.add_format({"num_format": "h:mm:ss AM/PM"})
    money = wb.add_format({"num_format": "#,##0.00"})
    ws.write_string("A1", "RO7102846")
    ws.write_rich_string("B1", "Energie ", bold, "activă", " total")
    ws.write_number("C1", 1234.5, money)
    ws.write_datetime("D1", datetime.datetime(2024, 3, 1), date)
    ws.write_datetime("E1", datetime.datetime(2024, 3, 1, 14, 30, 15), datetime_fmt)
    ws.write_datetime("F1", datetime.datetime(1899, 12, 31, 18, 0), time)
    ws.write_boolean("G1", False)
    ws.write_formula("A2", "=C1*2", money, 2469)
    ws.write_formula("B2", '="x"&A1', None, "xRO7102846")
    ws.write_formula("C2", "=1/0", None, "#DIV/0!")
    ws.write_formula("D2", "=C1>0", None, True)
    ws.write_string("E2", " ")
    ws.write_blank("F2", None, money)  # formatting only
    ws.write_number("A3", 0.1 + 0.2)
    ws.write_number("B3", -0.0001)
    ws.write_string("C3", "tab\there")
    second = wb.add_worksheet("Second")
    second.write("A1", 42)
    wb.close()


def make_libreoffice(source, path):
    soffice = shutil.which("soffice")
    if not soffice:
        print("soffice not found: keeping", os.path.basename(path), "as it is")
        return
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "libreoffice_invoice.ods")
        # Through ODS and back, so the .xlsx is LibreOffice's own writing, with cached values.
        env = dict(os.environ, HOME=tmp)
        shutil.copy(source, os.path.join(tmp, "in.xlsx"))
        subprocess.run([soffice, "--headless", "--convert-to", "ods", "--outdir", tmp, os.path.join(tmp, "in.xlsx")],
                       check=True, env=env, timeout=180, stdout=subprocess.DEVNULL)
        os.rename(os.path.join(tmp, "in.ods"), src)
        subprocess.run([soffice, "--headless", "--convert-to", "xlsx", "--outdir", tmp, src],
                       check=True, env=env, timeout=180, stdout=subprocess.DEVNULL)
        shutil.copy(os.path.join(tmp, "libreoffice_invoice.xlsx"), path)


# ---------------------------------------------------------------------------------------
# Fault fixtures: a minimal package with one thing wrong.

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"

CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    "</Types>"
)
ROOT_RELS = (
    f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PKG}">'
    f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>'
)
WORKBOOK = (
    f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{MAIN}" xmlns:r="{REL}">'
    '<sheets><sheet name="Factura" sheetId="1" r:id="rId1"/></sheets></workbook>'
)
WORKBOOK_RELS = (
    f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PKG}">'
    f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
    f'<Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/></Relationships>'
)
SHARED = f'<?xml version="1.0" encoding="UTF-8"?><sst xmlns="{MAIN}"><si><t>one</t></si><si><t>two</t></si></sst>'


def sheet(rows):
    return f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{MAIN}"><sheetData>{rows}</sheetData></worksheet>'


GOOD_SHEET = sheet('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>12345</v></c></row>')


def parts(**changes):
    p = {
        "[Content_Types].xml": CONTENT_TYPES,
        "_rels/.rels": ROOT_RELS,
        "xl/workbook.xml": WORKBOOK,
        "xl/_rels/workbook.xml.rels": WORKBOOK_RELS,
        "xl/sharedStrings.xml": SHARED,
        "xl/worksheets/sheet1.xml": GOOD_SHEET,
    }
    for name, content in changes.items():
        name = name.replace("__", "/").replace("_dot_", ".")
        if content is None:
            p.pop(name, None)
        else:
            p[name] = content
    return p


def write_zip(path, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w") as z:
        for name, content in entries:
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.compress_type = method
            z.writestr(info, content.encode() if isinstance(content, str) else content)


def package_bytes(p, method=zipfile.ZIP_DEFLATED):
    with tempfile.NamedTemporaryFile(suffix=".xlsx") as f:
        write_zip(f.name, list(p.items()), method)
        return open(f.name, "rb").read()


def fault(name, data):
    with open(os.path.join(FAULTS, name), "wb") as f:
        f.write(data)


def patch_sizes(data, entry, declared):
    """Rewrites the uncompressed size of `entry` in its local header and central directory."""
    data = bytearray(data)
    name = entry.encode()
    pos = 0
    while True:
        pos = data.find(b"PK\x03\x04", pos)
        if pos < 0:
            break
        nlen = struct.unpack_from("<H", data, pos + 26)[0]
        if data[pos + 30:pos + 30 + nlen] == name:
            struct.pack_into("<I", data, pos + 22, declared)  # local header: uncompressed size
        pos += 4
    pos = 0
    while True:
        pos = data.find(b"PK\x01\x02", pos)
        if pos < 0:
            break
        nlen = struct.unpack_from("<H", data, pos + 28)[0]
        if data[pos + 46:pos + 46 + nlen] == name:
            struct.pack_into("<I", data, pos + 24, declared)  # central directory: uncompressed size
        pos += 4
    return bytes(data)


def make_faults():
    os.makedirs(FAULTS, exist_ok=True)
    padding = " " * 10_000_000
    fault("zip_bomb.xlsx", package_bytes(parts(xl__worksheets__sheet1_dot_xml=GOOD_SHEET.replace("<sheetData>", "<sheetData>" + padding))))
    big = GOOD_SHEET.replace("<sheetData>", "<sheetData>" + " " * 2_000_000)
    fault("zip_bomb_understated_size.xlsx", patch_sizes(package_bytes(parts(xl__worksheets__sheet1_dot_xml=big)), "xl/worksheets/sheet1.xml", 300))
    with tempfile.NamedTemporaryFile(suffix=".xlsx") as f:
        entries = list(parts().items()) + [("xl\\Worksheets\\Sheet1.xml", GOOD_SHEET)]
        write_zip(f.name, entries)
        fault("duplicate_names.xlsx", open(f.name, "rb").read())
    laughs = ('<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">'
              '<!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">'
              '<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">]>'
              f'<worksheet xmlns="{MAIN}"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>&lol3;</t></is></c></row></sheetData></worksheet>')
    fault("dtd.xlsx", package_bytes(parts(xl__worksheets__sheet1_dot_xml=laughs)))
    external = ('<?xml version="1.0"?><!DOCTYPE w [<!ENTITY x SYSTEM "file:///etc/passwd">]>'
                f'<worksheet xmlns="{MAIN}"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>&x;</t></is></c></row></sheetData></worksheet>')
    fault("external_entity.xlsx", package_bytes(parts(xl__worksheets__sheet1_dot_xml=external)))
    good = package_bytes(parts())
    fault("truncated.xlsx", good[: len(good) // 2])
    stored = package_bytes(parts(), zipfile.ZIP_STORED)
    at = stored.find(b"12345")
    fault("crc_mismatch.xlsx", stored[:at] + b"99999" + stored[at + 5:])
    fault("bad_ref.xlsx", package_bytes(parts(xl__worksheets__sheet1_dot_xml=sheet('<row r="1"><c r="XFE1"><v>1</v></c></row>'))))
    fault("bad_row_number.xlsx", package_bytes(parts(xl__worksheets__sheet1_dot_xml=sheet('<row r="1048577"><c><v>1</v></c></row>'))))
    fault("shared_string_out_of_range.xlsx",
          package_bytes(parts(xl__worksheets__sheet1_dot_xml=sheet('<row r="3"><c r="B3" t="s"><v>7</v></c></row>'))))
    deep = sheet('<row r="1"><c r="A1"><v>1</v></c></row>').replace("<sheetData>", "<sheetData>" + "<x>" * 100_000 + "</x>" * 100_000)
    fault("deep_nesting.xlsx", package_bytes(parts(xl__worksheets__sheet1_dot_xml=deep)))
    fault("not_xml.xlsx", package_bytes(parts(xl__worksheets__sheet1_dot_xml="PK this is not XML at all")))
    fault("not_a_zip.xlsx", b"Name;Value\r\nB6;RO7102846\r\n")
    # An encrypted workbook: an OLE2 compound file (header signature, then a sector of zeros).
    fault("password_protected.xlsx", bytes.fromhex("D0CF11E0A1B11AE1") + bytes(504))
    fault("missing_sheet_part.xlsx", package_bytes(parts(xl__worksheets__sheet1_dot_xml=None)))
    fault("empty_file.xlsx", b"")


def make_zip64(path):
    """A package whose entries carry ZIP64 extra fields (as large packages do)."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in parts(xl__worksheets__sheet1_dot_xml=sheet(
                '<row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1" s="0"><v>0.5</v></c></row>')).items():
            with z.open(zipfile.ZipInfo(name, FIXED_TIME), "w", force_zip64=True) as f:
                f.write(content.encode())


def main():
    make_openpyxl(os.path.join(HERE, "openpyxl_invoice.xlsx"))
    make_openpyxl(os.path.join(HERE, "openpyxl_1904.xlsx"), epoch1904=True)
    make_xlsxwriter(os.path.join(HERE, "xlsxwriter_invoice.xlsx"))
    make_xlsxwriter(os.path.join(HERE, "xlsxwriter_inline_strings.xlsx"), constant_memory=True, date_1904=True)
    make_libreoffice(os.path.join(HERE, "openpyxl_invoice.xlsx"), os.path.join(HERE, "libreoffice_invoice.xlsx"))
    make_zip64(os.path.join(HERE, "zip64.xlsx"))
    make_faults()


if __name__ == "__main__":
    main()
