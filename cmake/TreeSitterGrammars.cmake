# The tree-sitter runtime and the grammars, as one static library
# `quor_tree_sitter`.
#
# The sources come from third_party/node_modules (installed by scripts/setup
# from the pinned package-lock.json); only their C files are used. They are
# about 150 MB of generated C, so they are built once, apart from the
# project's own code:
# - every build type compiles them at -O2 (the runtime is ~3x slower at -O0)
#   without debug info, link-time optimisation, sanitizers or warnings;
# - each grammar is an object library with its own private include directory,
#   since the grammars ship different copies of tree_sitter/parser.h;
# - nothing here depends on the project's headers or flags, so ccache (set up
#   in the root CMakeLists) hits on every rebuild and on a fresh clone.
#
# Consumers include "tree_sitter/api.h" and "quor_tree_sitter/languages.h"
# (the extern "C" declarations of the grammar functions).

set(QUOR_TS_MODULES ${PROJECT_SOURCE_DIR}/third_party/node_modules)
set(QUOR_TS_RUNTIME ${QUOR_TS_MODULES}/tree-sitter/vendor/tree-sitter/lib)

if(NOT EXISTS ${QUOR_TS_RUNTIME}/src/lib.c)
  message(FATAL_ERROR "tree-sitter sources not found under ${QUOR_TS_MODULES}; run scripts/setup first")
endif()

# A build configured with QUOR_SHARED_OBJECTS_FROM links that build's
# archive of them instead (see the root CMakeLists).
if(NOT QUOR_SHARED_OBJECTS_FROM)
# The only C code is theirs, and it is compiled alike in every build type
# (with RelWithDebInfo's flags), so the normal and the sanitizer build share
# these objects through the compiler cache.
foreach(config DEBUG RELEASE MINSIZEREL)
  set(CMAKE_C_FLAGS_${config} "${CMAKE_C_FLAGS_RELWITHDEBINFO}")
endforeach()

# Options shared by the runtime and every grammar. Placed after the build
# type's flags, so -O2 and -g0 win.
set(QUOR_TS_C_OPTIONS -O2 -g0 -w -fno-sanitize=all -fPIC)

# quor_ts_grammar(<name> <src dir> SOURCES <files...>)
function(quor_ts_grammar name src_dir)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set(target quor_ts_${name})
  add_library(${target} OBJECT ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${src_dir})
  target_compile_options(${target} PRIVATE ${QUOR_TS_C_OPTIONS})
  set_target_properties(${target} PROPERTIES C_STANDARD 11 C_EXTENSIONS ON
                                             INTERPROCEDURAL_OPTIMIZATION OFF UNITY_BUILD OFF)
  set(QUOR_TS_OBJECT_TARGETS ${QUOR_TS_OBJECT_TARGETS} ${target} PARENT_SCOPE)
endfunction()

set(QUOR_TS_OBJECT_TARGETS "")

# name, source dir; parser.c plus scanner.c where the grammar has one.
set(_ts_grammars
  "php|tree-sitter-php/php/src|scanner"
  "ruby|tree-sitter-ruby/src|scanner"
  "c_sharp|tree-sitter-c-sharp/src|scanner"
  "swift|tree-sitter-swift/src|patched-scanner"
  "cpp|tree-sitter-cpp/src|scanner"
  "c|tree-sitter-c/src|none"
  "dart|tree-sitter-dart/src|scanner"
  "kotlin|@tree-sitter-grammars/tree-sitter-kotlin/src|patched-scanner"
  "java|tree-sitter-java/src|none"
  "go|tree-sitter-go/src|none"
  "rust|tree-sitter-rust/src|scanner"
  "python|tree-sitter-python/src|scanner"
  "javascript|tree-sitter-javascript/src|scanner"
  "typescript|tree-sitter-typescript/typescript/src|scanner"
  "tsx|tree-sitter-typescript/tsx/src|scanner")

foreach(entry IN LISTS _ts_grammars)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 rel)
  list(GET parts 2 scanner)
  set(dir ${QUOR_TS_MODULES}/${rel})
  if(NOT EXISTS ${dir}/parser.c)
    message(FATAL_ERROR "grammar source missing: ${dir}/parser.c; run scripts/setup")
  endif()
  set(sources ${dir}/parser.c)
  if(scanner STREQUAL "scanner")
    list(APPEND sources ${dir}/scanner.c)
  elseif(scanner STREQUAL "patched-scanner")
    # Scanners with known faults compile from a configure-time copy:
    # - swift allocates its state with calloc(0, ...), which AddressSanitizer
    #   rejects in any process that links it;
    # - kotlin skips to the next white space without checking for the end of
    #   input, so a file ending in '@' or a getter spins forever.
    file(READ ${dir}/scanner.c scanner_text)
    if(name STREQUAL "swift")
      set(patch_pairs
        "calloc(0, sizeof(struct ScannerState))" "calloc(1, sizeof(struct ScannerState))")
    elseif(name STREQUAL "kotlin")
      set(patch_pairs
        "while (!iswspace(lexer->lookahead)) {"
        "while (!iswspace(lexer->lookahead) && !lexer->eof(lexer)) {"
        "while ((saw_paren ? lexer->lookahead != '\\n' : !iswspace(lexer->lookahead))) {"
        "while ((saw_paren ? lexer->lookahead != '\\n' : !iswspace(lexer->lookahead)) && !lexer->eof(lexer)) {")
    endif()
    list(LENGTH patch_pairs patch_len)
    math(EXPR patch_last "${patch_len} - 1")
    foreach(i RANGE 0 ${patch_last} 2)
      math(EXPR j "${i} + 1")
      list(GET patch_pairs ${i} patch_from)
      list(GET patch_pairs ${j} patch_to)
      string(REPLACE "${patch_from}" "${patch_to}" patched_text "${scanner_text}")
      if(patched_text STREQUAL scanner_text)
        message(FATAL_ERROR "tree-sitter-${name} scanner: pattern not found: ${patch_from}; review the patch")
      endif()
      set(scanner_text "${patched_text}")
    endforeach()
    set(patched ${CMAKE_BINARY_DIR}/quor_tree_sitter/${name}/scanner.c)
    file(WRITE ${patched}.in "${scanner_text}")
    configure_file(${patched}.in ${patched} COPYONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir}/scanner.c)
    list(APPEND sources ${patched})
  endif()
  quor_ts_grammar(${name} ${dir} SOURCES ${sources})
endforeach()

# The runtime: one unity file.
add_library(quor_ts_runtime OBJECT ${QUOR_TS_RUNTIME}/src/lib.c)
target_include_directories(quor_ts_runtime PRIVATE ${QUOR_TS_RUNTIME}/src ${QUOR_TS_RUNTIME}/include)
target_compile_definitions(quor_ts_runtime PRIVATE _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE)
# The runtime is linked statically, so nothing interposes its functions:
# saying so lets the compiler inline its small hot helpers (the parse table
# lookups, the stack iteration) across the unity file, which -fPIC forbids.
target_compile_options(quor_ts_runtime PRIVATE ${QUOR_TS_C_OPTIONS} -fno-semantic-interposition)
set_target_properties(quor_ts_runtime PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF
                                                 INTERPROCEDURAL_OPTIMIZATION OFF)

endif()

# The header with the grammar functions.
set(QUOR_TS_GENERATED ${CMAKE_BINARY_DIR}/quor_tree_sitter/include)
file(CONFIGURE OUTPUT ${QUOR_TS_GENERATED}/quor_tree_sitter/languages.h CONTENT [[
// The grammar functions compiled into quor_tree_sitter. Each returns a
// static, read-only language handle, safe to share between threads.
#pragma once

#include "tree_sitter/api.h"

#ifdef __cplusplus
extern "C" {
#endif

const TSLanguage* tree_sitter_php(void);
const TSLanguage* tree_sitter_ruby(void);
const TSLanguage* tree_sitter_c_sharp(void);
const TSLanguage* tree_sitter_swift(void);
const TSLanguage* tree_sitter_cpp(void);
const TSLanguage* tree_sitter_c(void);
const TSLanguage* tree_sitter_dart(void);
const TSLanguage* tree_sitter_kotlin(void);
const TSLanguage* tree_sitter_java(void);
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_tsx(void);

#ifdef __cplusplus
}
#endif
]] @ONLY)

if(QUOR_SHARED_OBJECTS_FROM)
  set(_ts_archive ${QUOR_SHARED_OBJECTS_FROM}/libquor_tree_sitter.a)
  if(NOT EXISTS ${_ts_archive})
    message(FATAL_ERROR "${_ts_archive} is missing: build ${QUOR_SHARED_OBJECTS_FROM} "
                        "first, or configure without QUOR_SHARED_OBJECTS_FROM")
  endif()
  add_library(quor_tree_sitter STATIC IMPORTED)
  set_target_properties(quor_tree_sitter PROPERTIES IMPORTED_LOCATION ${_ts_archive})
else()
  set(_ts_objects $<TARGET_OBJECTS:quor_ts_runtime>)
  foreach(target IN LISTS QUOR_TS_OBJECT_TARGETS)
    list(APPEND _ts_objects $<TARGET_OBJECTS:${target}>)
  endforeach()
  add_library(quor_tree_sitter STATIC ${_ts_objects})
  set_target_properties(quor_tree_sitter PROPERTIES LINKER_LANGUAGE C)
endif()
target_include_directories(quor_tree_sitter SYSTEM INTERFACE ${QUOR_TS_RUNTIME}/include ${QUOR_TS_GENERATED})
