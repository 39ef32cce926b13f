# Shared by the run and test scripts: where things are and how to build.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KESTREL_BUILD_DIR:-$ROOT/build}"
JOBS="$(nproc 2>/dev/null || echo 2)"

# Configures a build tree once; later calls only rebuild what changed.
configure() {
  local dir="$1"; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
  fi
}

sanitizer_clang() {
  for v in 22 14; do
    if command -v "clang++-$v" >/dev/null 2>&1; then echo "$v"; return; fi
  done
}
