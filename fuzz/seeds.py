#!/usr/bin/python3
"""Fills a libFuzzer corpus folder with seeds from the reader's test fixtures: each .xlsx
as it is, and the XML parts of each valid one in the NUL-separated form fuzz_xlsx.cpp
zips itself.  Usage: seeds.py CORPUS_DIR"""
import glob
import os
import shutil
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "tests", "data", "xlsx")
PARTS = ["xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml", "xl/workbook.xml",
         "xl/_rels/workbook.xml.rels"]

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for path in glob.glob(os.path.join(DATA, "**", "*.xlsx"), recursive=True):
    base = os.path.relpath(path, DATA).replace(os.sep, "_")
    shutil.copy(path, os.path.join(out, base))
    try:
        with zipfile.ZipFile(path) as z:
            names = {n.lower(): n for n in z.namelist()}
            fields = []
            for p in PARTS:
                n = names.get(p.lower())
                fields.append(z.read(n)[:200_000] if n else b"")
    except Exception:
        continue
    with open(os.path.join(out, base + ".parts"), "wb") as f:
        f.write(b"\0".join(fields))
