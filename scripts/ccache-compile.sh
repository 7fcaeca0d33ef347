#!/usr/bin/env bash
# The compiler launcher of every build (CMAKE_CXX_COMPILER_LAUNCHER):
#   scripts/ccache-compile.sh SOURCE_DIR BUILD_DIR COMPILER ARGS...
# The cache's settings travel with the project: paths under the checkout reach the compiler
# relative to the build folder (and the debug paths are mapped, see CMakeLists.txt), so a clone in
# another folder hits what the working tree compiled. A precompiled header holds its own folder's
# absolute paths, so ccache hashes a checksum of it that holds none (<header>.pch.sum or .gch.sum,
# written here once the header is built): its flags with the checkout's folder taken out, the
# compiler, and the text of every header it was made of.
set -uo pipefail
src=$1
build=$2
shift 2

export CCACHE_BASEDIR="$src"
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_PCH_EXTSUM=true
export CCACHE_STATSLOG="$build/ccache-stats.log"

pch= out= dep= prev=
for arg in "$@"; do
  case $prev in
    -o) out=$arg ;;
    -MF) dep=$arg ;;
  esac
  case $arg in
    -emit-pch | c++-header) pch=1 ;;
  esac
  prev=$arg
done
[ -z "$pch" ] && exec ccache "$@"

rm -f "$out.sum"
ccache "$@" || exit
if [ -z "$out" ] || [ -z "$dep" ] || [ ! -f "$dep" ]; then
  exit 0 # no checksum: ccache hashes the header itself
fi
# The depfile: "target: header header \" lines. Headers of the checkout or the build folder are
# hashed with the checkout's folder taken out of their path and text; the system's as they are.
headers=$(tr -s ' \\' '\n\n' <"$dep" | sed -e '1d' -e '/^$/d' | sort -u)
{
  printf '%s\n' "${@//$src/.}"
  "$1" --version
  grep -v "^$src/" <<<"$headers" | grep '^/' | xargs -r -d '\n' sha256sum
  # Relative paths come only through ccache's rewriting; with ccache off there are none.
  { grep "^$src/" <<<"$headers"; grep -v '^/' <<<"$headers" || true; } | while read -r header; do
    echo "${header//$src/.} $(sed "s|$src|.|g" "$header" | sha256sum)"
  done
} | sha256sum >"$out.sum.tmp" && mv "$out.sum.tmp" "$out.sum"
