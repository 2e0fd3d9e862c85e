#!/bin/sh
# Builds the libFuzzer targets of the parser with clang and runs each for
# SECONDS (default 60), seeded with the files under seeds/<target>.
# Usage: tests/graph/fuzz/fuzz.sh [SECONDS] [TARGET ...]
# Targets: parse_driver (first byte picks the language), json_reader.
# Needs clang and its libFuzzer runtime (Debian: clang, libclang-rt-dev).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-parse_driver json_reader}
build=${QUOR_FUZZ_BUILD:-$root/build-fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
ninja -C "$build" quor_graph quor_support quor_tree_sitter

for target in $targets; do
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer \
    -I"$root/src" -I"$here/.." \
    -isystem "$root/third_party/node_modules/tree-sitter/vendor/tree-sitter/lib/include" \
    -isystem "$build/quor_tree_sitter/include" \
    "$here/${target}_fuzz.cc" \
    "$build/src/graph/libquor_graph.a" "$build/src/support/libquor_support.a" "$build/libquor_tree_sitter.a" \
    -lpcre2-8 -lcrypto -o "$build/fuzz_$target"
  mkdir -p "$build/corpus_$target"
  "$build/fuzz_$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
    "$build/corpus_$target" "$here/seeds/$target"
done
