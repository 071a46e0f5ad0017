# A brotli stream -> a C++ asset table with one "/index.html" entry.
# -DINPUT=<.br> -DOUTPUT=<.cpp> -DHEADER=<include> -DNAMESPACE=<ns> -DSOURCE=<what it was made from>
file(READ ${INPUT} _hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" _bytes "${_bytes}")
file(WRITE ${OUTPUT} "// Generated from ${SOURCE} when the program is built.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {
const unsigned char k_index_html[] = {
${_bytes}
};
const webshell::Asset k_assets[] = {{\"/index.html\", \"text/html\", k_index_html}};
} // namespace

std::span<const webshell::Asset> embedded_assets() { return k_assets; }

} // namespace ${NAMESPACE}
")
