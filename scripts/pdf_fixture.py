"""Small text PDFs written at test time (Helvetica, Letter pages), for the
end-to-end checks and the documents benchmark. Standard library only."""


def pdf_from_pages(pages, font_size=12, leading=14):
    """A PDF whose page i shows the lines of pages[i] (ASCII, no parentheses)."""
    return pdf_from_streams([f"BT /F1 {font_size} Tf {leading} TL 50 740 Td\n" +
                             "".join(f"({line}) Tj T*\n" for line in lines) + "ET\n" for lines in pages])


def table_pdf(rows, column_x, top=700, row_height=18, font_size=10):
    """A one-page PDF of a table as office programs draw one: every cell its
    own text object at its column's x (ASCII, no parentheses)."""
    stream = ""
    for r, row in enumerate(rows):
        for x, cell in zip(column_x, row):
            stream += f"BT /F1 {font_size} Tf {x} {top - r * row_height} Td ({cell}) Tj ET\n"
    return pdf_from_streams([stream])


def pdf_from_streams(streams):
    """A PDF whose page i draws the content stream streams[i] in Helvetica (/F1)."""
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", None, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for stream in streams:
        objects.append(f"<< /Length {len(stream)} >>\nstream\n{stream}endstream")
        content = len(objects)
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                       f"/Resources << /Font << /F1 3 0 R >> >> /Contents {content} 0 R >>")
        kids.append(f"{len(objects)} 0 R")
    objects[1] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {len(streams)} >>"
    out = "%PDF-1.4\n%\u00e2\u00e3\u00cf\u00d3\n"  # the usual binary comment line
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{i} 0 obj\n{body}\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n" + "".join(f"{o:010d} 00000 n \n" for o in offsets)
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n"
    return out.encode("latin-1")
