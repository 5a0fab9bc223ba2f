# Writes a C++ source that holds the bytes of INPUT as the string_view
# zqv::runtime::embedded::SYMBOL (declared in zqv-records/data/embedded.hpp).
# Run as: cmake -DINPUT=... -DINPUT_NAME=... -DOUTPUT=... -DSYMBOL=... -P embed.cmake
# (INPUT_NAME: the path the generated source names INPUT by, the same in
# every clone).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# Sixteen bytes a line, each as a character literal.
string(REGEX REPLACE "(................................)" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.new"
"// Generated from ${INPUT_NAME}; do not edit.
#include \"zqv-records/data/embedded.hpp\"

namespace zqv::runtime::embedded {
namespace {
constexpr char ${SYMBOL}_bytes[] = {
${bytes}'\\0'};
}  // namespace
const std::string_view ${SYMBOL}(${SYMBOL}_bytes, ${size});
}  // namespace zqv::runtime::embedded
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
