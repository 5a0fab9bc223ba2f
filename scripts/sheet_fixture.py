"""A small xlsx workbook written with zipfile alone, for the tests that hand
one to the agent: sheet "Summary", then sheet "Data" whose B2:C4 holds a
header and two rows (one of them a shared string, one inline), and a merged
area."""
import io
import zipfile

SHEET_VALUE = "Widgets-4821"


def _sheet(rows, extra=""):
    cells = []
    for r, row in enumerate(rows, start=1):
        out = []
        for c, value in enumerate(row):
            if value is None:
                continue
            ref = "%s%d" % ("ABCDEFGH"[c], r)
            if isinstance(value, (int, float)):
                out.append('<c r="%s"><v>%s</v></c>' % (ref, value))
            elif isinstance(value, tuple):  # a shared string by index
                out.append('<c r="%s" t="s"><v>%d</v></c>' % (ref, value[0]))
            else:
                out.append('<c r="%s" t="inlineStr"><is><t>%s</t></is></c>' % (ref, value))
        cells.append('<row r="%d">%s</row>' % (r, "".join(out)))
    return ('<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
            "<sheetData>%s</sheetData>%s</worksheet>" % ("".join(cells), extra))


def workbook_bytes():
    ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    members = {
        "[Content_Types].xml": '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
        "_rels/.rels": '<Relationships><Relationship Id="r1" Type="%s/officeDocument" Target="xl/workbook.xml"/>'
                       "</Relationships>" % ns,
        "xl/workbook.xml": '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                           'xmlns:r="%s"><sheets><sheet name="Summary" sheetId="1" r:id="s1"/>'
                           '<sheet name="Data" sheetId="2" r:id="s2"/></sheets></workbook>' % ns,
        "xl/_rels/workbook.xml.rels": '<Relationships><Relationship Id="s1" Type="%s/worksheet" '
                                      'Target="worksheets/sheet1.xml"/><Relationship Id="s2" Type="%s/worksheet" '
                                      'Target="worksheets/sheet2.xml"/><Relationship Id="ss" Type="%s/sharedStrings" '
                                      'Target="sharedStrings.xml"/></Relationships>' % (ns, ns, ns),
        "xl/sharedStrings.xml": '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                                "<si><t>%s</t></si></sst>" % SHEET_VALUE,
        "xl/worksheets/sheet1.xml": _sheet([["See the Data sheet"]]),
        "xl/worksheets/sheet2.xml": _sheet([["Totals"], [None, "Item", "Count"], [None, (0,), 12], [None, "Gadgets", 7.5]],
                                           '<mergeCells count="1"><mergeCell ref="A1:C1"/></mergeCells>'),
    }
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in members.items():
            z.writestr(name, text)
    return buffer.getvalue()
