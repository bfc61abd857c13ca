# shellcheck shell=bash
# Shared by the project's scripts: installs Debian packages that are missing.
# Usage: . scripts/lib.sh; ensure_packages NAME...
ensure_packages() {
  local missing=() package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends \
    "${missing[@]}" >&2
}

# GoogleTest for the Windows cross-build: built once from Debian's sources
# with the MinGW-w64 toolchain and installed below PREFIX (the build beside
# it, in PREFIX-build), for the windows check and for linting the Windows
# sources.  The build's output is shown only when it fails.
# Usage: . scripts/lib.sh; ensure_mingw_googletest PREFIX
ensure_mingw_googletest() {
  local prefix="$1" build="$1-build"
  if [[ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]]; then
    return 0
  fi
  ensure_packages cmake make g++-mingw-w64-x86-64-posix googletest
  local toolchain
  toolchain="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/mingw-w64-x86_64.cmake"
  mkdir -p "$build"
  if ! {
    cmake -S /usr/src/googletest -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" &&
      cmake --build "$build" --parallel 2 && cmake --install "$build"
  } >"$build/build.log" 2>&1; then
    tail -n 60 "$build/build.log" >&2
    echo "the MinGW-w64 build of GoogleTest failed (log: $build/build.log)" >&2
    return 1
  fi
}

# The symbols that the library LIBRARY defines and the program PROGRAM holds
# (defined or looked up), one a line, by the nm tool NM: none for a program
# that takes no code of that library.
# Usage: . scripts/lib.sh; shared_symbols NM LIBRARY PROGRAM
shared_symbols() {
  local nm="$1" library="$2" program="$3" flags=(--defined-only)
  # A shared library's symbols are its dynamic ones (it may be stripped).
  if [[ "$library" == *.so* ]]; then flags+=(--dynamic); fi
  comm -12 \
    <("$nm" "${flags[@]}" "$library" | awk 'NF == 3 && $2 ~ /^[BCDGRSTVW]$/ {print $3}' | sort -u) \
    <("$nm" "$program" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
}
