#!/usr/bin/env python3
"""Writes an Office Open XML package (or a plain zip) for the fixer's tests.

usage: make_package.py OUT KIND
KIND: docx, xlsx, pptx   packages laid out as office suites write them
      zip                a zip without any Office part
      tiny-docx          one small "word/" part whose header lies before offset 512
      late-docx          a first "word/" part at offset 0 and a second one after offset 512
The layout each kind promises is checked, so a test never passes on a package that is not
what it claims to be.
"""
import sys
import zipfile

CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/{main}" ContentType="{main_type}"/>'
    '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
    '<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>'
    '</Types>')

RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="{main}"/>'
    '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>'
    '<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/>'
    '</Relationships>')

KINDS = {
    "docx": ("word/document.xml",
             "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
             '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
             '<w:body><w:p><w:r><w:t>Recovered letter</w:t></w:r></w:p></w:body></w:document>',
             "word/"),
    "xlsx": ("xl/workbook.xml",
             "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
             '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
             '<sheets><sheet name="Sheet1" sheetId="1"/></sheets></workbook>',
             "xl/"),
    "pptx": ("ppt/presentation.xml",
             "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml",
             '<p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"/>',
             "ppt/"),
}


def fail(message):
    sys.stderr.write("make_package.py: " + message + "\n")
    sys.exit(1)


def office_package(out, kind):
    main, main_type, body, prefix = KINDS[kind]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES.format(main=main, main_type=main_type))
        z.writestr("_rels/.rels", RELS.format(main=main))
        z.writestr(main, '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' + body)
        z.writestr("docProps/core.xml", '<cp:coreProperties xmlns:cp="x"/>')
        z.writestr("docProps/app.xml", '<Properties xmlns="y"/>')
    with zipfile.ZipFile(out) as z:
        offsets = [i.header_offset for i in z.infolist() if i.filename.startswith(prefix)]
    # The part that tells the kind must lie where the fixer looks: after the first 512 bytes.
    if not offsets or not 512 <= offsets[0] < 2047 - 30:
        fail("%s part of %s at %s, outside 512..2016" % (prefix, kind, offsets))


def main():
    if len(sys.argv) != 3:
        fail("usage: make_package.py OUT KIND")
    out, kind = sys.argv[1], sys.argv[2]
    if kind in KINDS:
        office_package(out, kind)
    elif kind == "zip":
        # Stored, so that local headers of non-Office names lie inside the examined window.
        with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
            z.writestr("data/readme.txt", "not an office document\n" * 30)
            z.writestr("data/more.txt", "still not\n" * 10)
            z.writestr("xlsx/sheet.txt", "a name near xl/ but not it\n")
        with zipfile.ZipFile(out) as z:
            offsets = [i.header_offset for i in z.infolist()]
        if not 512 <= offsets[1] < 2047 - 30:
            fail("zip headers at %s" % offsets)
    elif kind == "tiny-docx":
        with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
            z.writestr("word/document.xml", "<w:document/>")
        with open(out, "rb") as f:
            size = len(f.read())
        if size >= 512:
            fail("tiny-docx is %d bytes" % size)
    elif kind == "late-docx":
        with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
            z.writestr("word/document.xml", "<w:document>" + "x" * 600 + "</w:document>")
            z.writestr("word/styles.xml", "<w:styles/>")
        with zipfile.ZipFile(out) as z:
            offsets = [i.header_offset for i in z.infolist()]
        if offsets[0] != 0 or not 512 <= offsets[1] < 2047 - 30:
            fail("late-docx headers at %s" % offsets)
    else:
        fail("unknown kind " + kind)


if __name__ == "__main__":
    main()
