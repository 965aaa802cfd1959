# shellcheck shell=bash
# Shared by the project's scripts; source it, don't run it.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${PELLIWIG_BUILD:-$ROOT/build}"
BIN="$BUILD/bin"
export ROOT BUILD BIN

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
    echo "need root for: $*" >&2; return 1; fi
}

# Suites end with this line; ./scripts/test adds them up.
report() { echo "RESULT passed=${1:-0} failed=${2:-0}"; }

# ctest's closing line: "NN% tests passed, F tests failed out of T"
report_ctest() {
  local line; line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  if [ -z "$line" ]; then report 0 1; return; fi
  local f t; f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  t=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  report $((t - f)) "$f"
}

# Vitest / any runner writing Jest-style JSON (numPassedTests, numFailedTests).
report_json() {
  if [ ! -s "$1" ]; then report 0 1; return; fi
  node -e 'const r=require(process.argv[1]);console.log("RESULT passed="+r.numPassedTests+" failed="+(r.numFailedTests+(r.numRuntimeErrorTestSuites||0)))' "$1"
}

# node --test TAP summary: "# pass N" / "# fail N"
report_node_test() {
  local p f
  p=$(grep -E '^# pass [0-9]+' "$1" | tail -n 1 | awk '{print $3}')
  f=$(grep -E '^# fail [0-9]+' "$1" | tail -n 1 | awk '{print $3}')
  if [ -z "$p" ]; then report 0 1; else report "$p" "${f:-0}"; fi
}
