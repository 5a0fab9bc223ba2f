#pragma once
// Embeds a file's bytes in the executable at build time (the assembler's
// .incbin), without a generated source. Use at namespace scope in one .cpp:
//   ZQV_EMBED_FILE(zqv_icon, "/abs/path/icon.png");
// then zqv_icon_start and zqv_icon_end delimit the bytes. The build must
// list the file as an OBJECT_DEPENDS of that source so edits rebuild it.

#define ZQV_EMBED_FILE(symbol, path)      \
  __asm__(                                \
      ".section .rodata\n"                \
      ".global " #symbol                  \
      "_start\n"                          \
      ".global " #symbol                  \
      "_end\n"                            \
      ".balign 16\n" #symbol              \
      "_start:\n"                         \
      ".incbin \"" path "\"\n" #symbol    \
      "_end:\n"                           \
      ".previous\n");                     \
  extern "C" const char symbol##_start[]; \
  extern "C" const char symbol##_end[]

#define ZQV_EMBEDDED_VIEW(symbol) \
  std::string_view(symbol##_start, static_cast<std::size_t>(symbol##_end - symbol##_start))
