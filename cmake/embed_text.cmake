# Writes the file IN as a C++ source defining `extern const std::string_view NS::SYM`.
file(READ ${IN} content HEX)
string(LENGTH "${content}" hex_len)
math(EXPR byte_len "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE ${OUT}
  "// Generated from ${IN}; do not edit.\n#include <string_view>\n"
  "namespace ${NS} {\nnamespace {\nconstexpr char kData[] = {${bytes} '\\0'};\n}\n"
  "extern const std::string_view ${SYM};\n"
  "const std::string_view ${SYM}{kData, ${byte_len}};\n}\n")
