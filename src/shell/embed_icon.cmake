# Writes a C++ source holding the bytes of the PNG file IN as default_icon_png() (cmake -P script).
file(READ ${IN} _hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
file(WRITE ${OUT} "// Generated from icons/32x32.png.\n#include \"shell/default_icon.hpp\"\nnamespace velmora {\nnamespace { const unsigned char kIcon[] = {${_bytes}}; }\nstd::span<const unsigned char> default_icon_png() { return kIcon; }\n}  // namespace velmora\n")
