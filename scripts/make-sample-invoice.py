#!/usr/bin/python3
"""Writes a sample client electricity invoice workbook in the layout wVORN imports.

    scripts/make-sample-invoice.py OUT.xlsx [--number N]

The first sheet is "Factura"; the header cells and the lines from row 26 are filled
with plausible values (dates and amounts as real numbers with number formats).
"""
import argparse
import datetime

from openpyxl import Workbook

p = argparse.ArgumentParser()
p.add_argument("out")
p.add_argument("--number", default="100245")
a = p.parse_args()

wb = Workbook()
ws = wb.active
ws.title = "Factura"
ws["A1"] = "FACTURA FISCALA - energie electrica"
ws["A6"] = "Cod fiscal:"
ws["B6"] = "RO7102846"
ws["A13"] = "Cont:"
ws["B13"] = "RO49AAAA1B31007593840000"
ws["A14"] = "Banca:"
ws["B14"] = "Banca Transilvania"
ws["H4"] = "Client:"
ws["I4"] = "SC Exemplu Energie SRL"
ws["H6"] = "CUI:"
ws["I6"] = "RO12345678"
ws["H8"] = "Cont:"
ws["I8"] = "RO66BACX0000001234567890"
ws["H9"] = "Banca:"
ws["I9"] = "UniCredit Bank"
ws["H10"] = "Contract:"
ws["I10"] = "C-2025/17, 01.01.2025 - 31.12.2025"
ws["H11"] = "Cod client:"
ws["I11"] = "CL-0042"
ws["F15"] = "Seria:"
ws["G15"] = "VRN"
ws["F16"] = "Numar:"
ws["G16"] = a.number
ws["F17"] = "Data emiterii:"
ws["G17"] = datetime.date(2025, 11, 27)
ws["G17"].number_format = "dd.mm.yyyy"
ws["H17"] = "POD RO005E512345678"
ws["F18"] = "Scadenta:"
ws["G18"] = datetime.date(2025, 12, 27)
ws["G18"].number_format = "dd.mm.yyyy"
ws["F19"] = "Perioada:"
ws["G19"] = "01.10.2025 - 31.10.2025"

for col, title in zip("ABHIJKL", ["Nr. Crt.", "Articol", "UM", "Cantitate", "Pret unitar",
                                    "Valoare fara TVA", "TVA"]):
    ws[f"{col}25"] = title
lines = [
    ("Energie activa", "kWh", 1234.5, 0.6512),
    ("Certificate verzi", "kWh", 1234.5, 0.0321),
    ("Acciză", "MWh", 1.2345, 5.45),
]
for i, (art, um, qty, price) in enumerate(lines, start=1):
    r = 25 + i
    value = round(qty * price, 2)
    ws[f"A{r}"] = i
    ws[f"B{r}"] = art
    ws[f"H{r}"] = um
    ws[f"I{r}"] = qty
    ws[f"J{r}"] = price
    ws[f"K{r}"] = value
    ws[f"L{r}"] = round(value * 0.19, 2)
    for c in "IJKL":
        ws[f"{c}{r}"].number_format = "#,##0.00##"
wb.save(a.out)
print(a.out)
