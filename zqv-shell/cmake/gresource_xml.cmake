# Writes a GResource listing of every file below DIST_DIR to OUTPUT, each
# stored compressed under PREFIX. The listing is rewritten only when it
# changes, so the resource is recompiled only when the set of files changes
# (changes of their contents are tracked through the compiler's depfile).
# Usage: cmake -DDIST_DIR=... -DOUTPUT=... -DPREFIX=... -P gresource_xml.cmake

file(GLOB_RECURSE files RELATIVE "${DIST_DIR}" LIST_DIRECTORIES false "${DIST_DIR}/*")
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${PREFIX}\">\n")
foreach(f IN LISTS files)
  string(REPLACE "&" "&amp;" e "${f}")
  string(REPLACE "<" "&lt;" e "${e}")
  string(REPLACE ">" "&gt;" e "${e}")
  string(REPLACE "\"" "&quot;" e "${e}")
  string(APPEND xml "    <file compressed=\"true\">${e}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE "${OUTPUT}.new" "${xml}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
