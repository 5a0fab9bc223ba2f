/* A library that loads but is not PDFium: it has only the first function. */
void FPDF_InitLibrary(void) {}
