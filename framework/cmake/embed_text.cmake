# Writes OUTPUT, a C++ source defining the function FUNCTION (in namespace fw)
# that returns the text of INPUT.
file(READ "${INPUT}" text)
string(FIND "${text}" ")FWTEXT\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; edit that file instead.\n"
  "#include <string_view>\n"
  "namespace fw {\n"
  "std::string_view ${FUNCTION}() {\n"
  "  static constexpr char text[] = R\"FWTEXT(${text})FWTEXT\";\n"
  "  return {text, sizeof text - 1};\n"
  "}\n"
  "}  // namespace fw\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
