file(READ ${INPUT} _hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" _bytes "${_bytes}")
file(WRITE ${OUTPUT} "// Generated from assets/index.html when the program is built.
#include \"shell/config.hpp\"

namespace palavero {
namespace {
const unsigned char k_index_html[] = {
${_bytes}
};
const webshell::Asset k_assets[] = {{\"/index.html\", \"text/html\", k_index_html}};
} // namespace

std::span<const webshell::Asset> embedded_assets() { return k_assets; }

} // namespace palavero
")
