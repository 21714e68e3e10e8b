# Writes OUTPUT: a C++ source that defines each script NAMES (comma-separated) of
# SCRIPT_DIR/<name>.js as a std::string_view constant in namespace fw::js::embedded.
set(out "// Generated from framework/js/scripts; do not edit.\n#include <string_view>\n\nnamespace fw::js::embedded {\n")
string(REPLACE "," ";" names "${NAMES}")
foreach(name IN LISTS names)
  file(READ "${SCRIPT_DIR}/${name}.js" text)
  string(APPEND out "extern const std::string_view ${name};\nconst std::string_view ${name} = R\"__script__(${text})__script__\";\n")
endforeach()
string(APPEND out "}  // namespace fw::js::embedded\n")
file(WRITE "${OUTPUT}.tmp" "${out}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
