# Writes a C++ source holding the bytes the whole program prints for
# `--help`, so that the front prints them without building the grammar.
# -DPROGRAM=<whole program> -DOUTPUT=<source to write>
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR text STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help failed (${status}): the front's help cannot be written")
endif()
string(HEX "${text}" hex)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp" "// Generated from the whole program's `--help`.
#include <cstddef>
namespace cli {
extern const char kProgramHelp[];
extern const std::size_t kProgramHelpSize;
const char kProgramHelp[] = {${bytes}};
const std::size_t kProgramHelpSize = ${size};
}  // namespace cli
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
