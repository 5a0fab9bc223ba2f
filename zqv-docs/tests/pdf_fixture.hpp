/*
 * Builds a whole PDF as a string. make_pdf first collects the object bodies, whose numbers follow
 * from the page count so that references can be written before their targets exist, then joins
 * them while noting byte offsets for the cross-reference table and the trailer.
 */
#pragma once
// Small PDFs written at test time: pages with lines of text in Helvetica, a
// chosen page size, and an outline.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace zqv::docs::test {

struct PdfPage {
  // Each entry is placed unescaped between parentheses as a PDF string, where those characters
  // would end the string or change it.
  std::vector<std::string> lines;  // ASCII, no parentheses or backslashes
  double width = 612;
  double height = 792;
};

struct PdfBookmark {
  std::string title;
  // Must be below the page count, because it goes straight into the object number 4 + 2 * page.
  // Left empty, the bookmark is written with no destination.
  std::optional<int> page;  // zero-based target
};

inline std::string make_pdf(const std::vector<PdfPage>& pages, const std::vector<PdfBookmark>& marks = {},
                            bool looped_outline = false) {
  // The order of the pushes sets the object numbers, so it must match the arithmetic below. With
  // two pages: catalog 1, page tree 2, font 3, pages 4 and 6, their contents 5 and 7, outline 8,
  // first bookmark 9.
  std::vector<std::string> objects;  // object n is objects[n - 1]
  const int n_pages = static_cast<int>(pages.size());
  const int first_page = 4;  // page k: object 4 + 2k, its content 5 + 2k
  const int outlines_id = first_page + 2 * n_pages;
  const int first_mark = outlines_id + 1;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R" +
                    (marks.empty() ? std::string() : " /Outlines " + std::to_string(outlines_id) + " 0 R") + " >>");
  std::string kids;
  for (int k = 0; k < n_pages; ++k) kids += std::to_string(first_page + 2 * k) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n_pages) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int k = 0; k < n_pages; ++k) {
    char box[128];
    std::snprintf(box, sizeof box, "[0 0 %g %g]", pages[k].width, pages[k].height);
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) +
                      " /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(first_page + 2 * k + 1) +
                      " 0 R >>");
    // Text starts 72 units in from the left and 72 below the top, and T* moves down by the 14 that
    // TL sets. Nothing wraps or starts a new page: at height 792 the first line sits at 720, and
    // the 53rd would sit at -8, below the page.
    std::string stream = "BT /F1 12 Tf 14 TL 72 " + std::to_string(static_cast<int>(pages[k].height) - 72) + " Td\n";
    for (const std::string& line : pages[k].lines) stream += "(" + line + ") Tj T*\n";
    stream += "ET\n";
    // The length includes the newline after ET, because endstream is added directly behind the
    // stream's text.
    objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream");
  }
  if (!marks.empty()) {
    const int last_mark = first_mark + static_cast<int>(marks.size()) - 1;
    objects.push_back("<< /Type /Outlines /First " + std::to_string(first_mark) + " 0 R /Last " +
                      std::to_string(last_mark) + " 0 R /Count " + std::to_string(marks.size()) + " >>");
    for (std::size_t i = 0; i < marks.size(); ++i) {
      const int id = first_mark + static_cast<int>(i);
      std::string o = "<< /Title (" + marks[i].title + ") /Parent " + std::to_string(outlines_id) + " 0 R";
      if (i > 0) o += " /Prev " + std::to_string(id - 1) + " 0 R";
      // The last bookmark normally has no /Next. With looped_outline it points back to the first,
      // so a reader that follows /Next blindly would never stop. A single bookmark then points at
      // itself.
      if (i + 1 < marks.size()) o += " /Next " + std::to_string(id + 1) + " 0 R";
      else if (looped_outline) o += " /Next " + std::to_string(first_mark) + " 0 R";
      if (marks[i].page) o += " /Dest [" + std::to_string(first_page + 2 * *marks[i].page) + " 0 R /Fit]";
      objects.push_back(o + " >>");
    }
  }
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so the offset is that of its "N 0 obj" line.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // Entry 0 is the head of the free list and has no object behind it, hence the size of objects
  // plus one here and in the trailer.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char entry[32];
    // Readers find entries by multiplying, so each must be exactly 20 bytes. The space before the
    // newline makes up the twentieth.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace zqv::docs::test
