#!/usr/bin/env bash
# scripts/check-layers passes on this checkout and fails, naming the file,
# on small trees that break the layer table.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
check="$root/scripts/check-layers"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0

expect() {  # expect <pass|fail> <case> <file>=<include>... [-- <text the report must hold>]
  local want="$1" name="$2"
  shift 2
  local tree="$tmp/$name" needle=""
  mkdir -p "$tree/src"
  while [[ $# -gt 0 ]]; do
    if [[ "$1" == "--" ]]; then needle="$2"; break; fi
    mkdir -p "$tree/src/$(dirname "${1%%=*}")"
    printf '#include "%s"\n' "${1#*=}" >>"$tree/src/${1%%=*}"
    shift
  done
  local out status=0
  out="$("$check" "$tree" 2>&1)" || status=$?
  if [[ "$want" == pass && $status -ne 0 ]] || [[ "$want" == fail && $status -ne 1 ]]; then
    echo "FAIL $name: exit $status"$'\n'"$out"
    ((failures++))
  elif [[ -n "$needle" && "$out" != *"$needle"* ]]; then
    echo "FAIL $name: the report lacks \"$needle\""$'\n'"$out"
    ((failures++))
  fi
}

out="$("$check" "$root" 2>&1)" || { echo "FAIL this checkout:"$'\n'"$out"; ((failures++)); }
expect pass downward graph/a.cpp=support/result.h query/q.cpp=index_build/options.h cli/c.cpp=service/s.h
expect pass main_with_cli main.cpp=cli/app.h
expect fail upward graph/a.cpp=query/runtime.h -- "graph (2) -> query (6): src/graph/a.cpp query/runtime.h"
expect fail build_over_residency_up residency/r.h=index_build/options.h -- "src/residency/r.h"
expect fail main_above_all service/s.cpp=cli/app.h -- "service (8) -> cli (9)"
expect fail ordered_pair evidence_ledger/l.cpp=dead_code/cleanup.h -- "dead_code sits above evidence_ledger"
expect fail same_layer_cycle fact_graph/f.cpp=json_index/j.h json_index/j.cpp=workspace/w.h workspace/w.cpp=fact_graph/f.h \
  -- "includes itself through other folders of layer 7"
expect fail unlisted_folder gadgets/g.cpp=support/result.h -- "(gadgets)"

if ((failures)); then
  echo "check_layers_test: $failures case(s) failed"
  exit 1
fi
echo "check_layers_test: all cases passed"
