/* A library with every function a PDFium reader calls, all stubs. Starting
   it (FPDF_InitLibrary) leaves a file at $FAKE_PDFIUM_STARTED, so a test can
   tell that nobody did. */
#include <stdio.h>
#include <stdlib.h>

void FPDF_InitLibrary(void) {
  const char* marker = getenv("FAKE_PDFIUM_STARTED");
  if (marker != NULL) {
    FILE* f = fopen(marker, "w");
    if (f != NULL) fclose(f);
  }
}

#define STUB(name) \
  void* name(void) { return NULL; }
STUB(FPDF_LoadCustomDocument)
STUB(FPDF_GetLastError)
STUB(FPDF_CloseDocument)
STUB(FPDF_GetPageCount)
STUB(FPDF_GetMetaText)
STUB(FPDF_LoadPage)
STUB(FPDF_ClosePage)
STUB(FPDF_GetPageWidthF)
STUB(FPDF_GetPageHeightF)
STUB(FPDFText_LoadPage)
STUB(FPDFText_GetBoundedText)
STUB(FPDFText_ClosePage)
STUB(FPDFBookmark_GetFirstChild)
STUB(FPDFBookmark_GetNextSibling)
STUB(FPDFBookmark_GetTitle)
STUB(FPDFBookmark_GetDest)
STUB(FPDFDest_GetDestPageIndex)
STUB(FPDFBitmap_CreateEx)
STUB(FPDFBitmap_FillRect)
STUB(FPDF_RenderPageBitmap)
STUB(FPDF_FFLDraw)
STUB(FPDFBitmap_GetBuffer)
STUB(FPDFBitmap_GetStride)
STUB(FPDFBitmap_Destroy)
STUB(FPDFDOC_InitFormFillEnvironment)
