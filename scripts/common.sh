# Shared by the run and test scripts: where things are and how to build.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KESTREL_BUILD_DIR:-$ROOT/build}"
JOBS="$(nproc 2>/dev/null || echo 2)"

# The interface font, fetched by the setup into a cache outside the tree (the
# same path is CMake's default for KESTREL_FONT_FILE).
font_file() {
  echo "${XDG_CACHE_HOME:-$HOME/.cache}/kestrel/npm/node_modules/@expo-google-fonts/jost/500Medium/Jost_500Medium.ttf"
}

# The clang of the sanitizer and fuzz builds. Only this version: older ones
# lack C++20 features the code uses and RealtimeSanitizer.
SANITIZER_CLANG_VERSION=22

# The main build tree, shared by the run and test commands so neither undoes
# the other's build, and so the tests load the very file the run command
# installs: the release build the benchmarks measure. Warnings are errors:
# the build stays quiet.
MAIN_OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DKESTREL_WERROR=ON
              -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++)

# The version line of the C++ compiler named in the options (or c++).
compiler_identity() {
  local cxx=c++ a
  for a in "$@"; do
    case "$a" in -DCMAKE_CXX_COMPILER=*) cxx="${a#-DCMAKE_CXX_COMPILER=}" ;; esac
  done
  local path
  path="$(command -v "$cxx" 2>/dev/null)" || { echo "$cxx (not found)"; return; }
  echo "$(readlink -f "$path"): $("$path" --version 2>/dev/null | head -n 1)"
}

# Configures a build tree. A tree configured before with the same options and
# compiler is reused, so later calls only rebuild what changed; one whose
# options or compiler differ (or that was never completed) is configured
# afresh, never reused silently.
configure() {
  local dir="$1"; shift
  local stamp="$dir/kestrel-configure.txt"
  local want
  want="$(printf '%s\n' "$@"; compiler_identity "$@")"
  if [ -f "$dir/build.ninja" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    return
  fi
  if [ -f "$dir/CMakeCache.txt" ]; then
    echo "configure: $(basename "$dir") was configured with other options or another compiler; configuring it afresh" >&2
  fi
  rm -f "$stamp"
  cmake --fresh -S "$ROOT" -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
  printf '%s\n' "$want" >"$stamp"
}

# The options every sanitizer or fuzz build tree starts with, for clang-$1.
sanitizer_options() {
  SAN_OPTIONS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR=ON -DKESTREL_BENCH=OFF
               -DCMAKE_C_COMPILER="clang-$1" -DCMAKE_CXX_COMPILER="clang++-$1")
}

# Prints the sanitizer clang's version, or explains on stderr and fails.
sanitizer_clang() {
  local v="$SANITIZER_CLANG_VERSION"
  if command -v "clang++-$v" >/dev/null 2>&1 && command -v "clang-$v" >/dev/null 2>&1; then
    echo "$v"
    return
  fi
  {
    echo "clang-$v is not installed, and the sanitizer and fuzz builds need it"
    echo "(older clangs cannot compile this code and have no RealtimeSanitizer)."
    echo "Install it with: apt-get install clang-$v libclang-rt-$v-dev"
  } >&2
  return 1
}
