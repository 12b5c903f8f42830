#!/usr/bin/env bash
# The protections of every program and library in the built packages.
#
#   hardening.sh [PACKAGE_DIR]    (default: $SMALLUTILS_BUILD/packages)
#
# hardening-check must say "yes" on every line, with these exceptions, each
# proven another way:
# - Fortify "unknown" (no protectable function used) is right for a program
#   that calls none; in a static library only functions whose object sizes
#   no compiler knows may be left unprotected.
# - Stack protector, stack-clash protection and control-flow marking: a
#   program without an eligible function gets no canary, the checker does not
#   recognise GCC 12's probes, and Debian 12's start-up files carry no marking.
#   For these the flags must be recorded in every compile unit of the program
#   (the debug information in its -dbgsym package).
# - Object archives have no relocations and are not executables: those lines
#   say "(ignored)".
# And every compile command of the package build (its log, beside the
# packages) carries all the flags.
set -euo pipefail
fail() { echo "hardening: $*" >&2; failed=1; }
failed=0

debs=$(realpath "${1:-${SMALLUTILS_BUILD:?SMALLUTILS_BUILD or a package folder needed}/packages}")
compgen -G "$debs/*.deb" >/dev/null || { echo "hardening: no packages in $debs" >&2; exit 1; }
log=$debs/build.log
[ -f "$log" ] || { echo "hardening: no build log $log (build with packaging/build-packages.sh)" >&2; exit 1; }
flags=(-fstack-protector-strong -fstack-clash-protection -fcf-protection -D_FORTIFY_SOURCE=2)
# The debug information names what the compiler ran with, -D options aside.
recorded=(-fstack-protector-strong -fstack-clash-protection -fcf-protection)

work=$(mktemp -d /tmp/hardening.XXXXXX)
trap 'rm -rf "$work"' EXIT
for deb in "$debs"/*.deb; do
  case $deb in
    *-dbgsym_*) dpkg-deb -x "$deb" "$work/debug" ;;
    *) dpkg-deb -x "$deb" "$work/root" ;;
  esac
done

echo "--- compile commands in $log"
compiles=$(grep -E '^(cd [^&]*&& )?/usr/bin/(cc|c\+\+|gcc|g\+\+)(-[0-9]+)? .* -c ' "$log" || true)
[ -n "$compiles" ] || fail "no compile command in $log"
echo "$(wc -l <<<"$compiles") compile commands"
for flag in "${flags[@]}"; do
  missing=$(grep -v -e " $flag " <<<"$compiles" | grep -o -- '-c [^ ]*' | head -5 || true)
  [ -z "$missing" ] || fail "compiled without $flag: $missing"
done

# The producers of every compile unit of a program, from its -dbgsym file.
producers() {  # program
  local id file
  id=$(readelf -n "$1" 2>/dev/null | awk '/Build ID:/ { print $3 }')
  [ -n "$id" ] || return 1
  file=$work/debug/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  [ -f "$file" ] || return 1
  readelf --debug-dump=info --dwarf-depth=1 "$file" 2>/dev/null | grep 'DW_AT_producer' || return 1
}

every_unit_records() {  # program flag
  local units without
  units=$(producers "$1") || { fail "$1: no debug information in the -dbgsym packages"; return 1; }
  without=$(grep -c -v -e "$2" <<<"$units" || true)
  [ "$without" = 0 ] || { fail "${1#"$work/root"}: $without of $(wc -l <<<"$units") compile units without $2"; return 1; }
}

check_line() {  # file kind line
  local file=$1 kind=$2 name=${3%%:*} verdict=${3#*: }
  local shown=${file#"$work/root"}
  case "$verdict" in
    yes*) return 0 ;;
    *"(ignored)") [ "$kind" = archive ] && return 0 ;;
  esac
  case "$name" in
    *"Fortify Source functions")
      [[ $verdict == "unknown, no protectable libc functions used" ]] && return 0
      [ "$kind" = archive ] && [[ $verdict == "no, only unprotected functions found!" ]] && return 0 ;;
    # Proven by the flags recorded in every compile unit (programs, below)
    # or on every compile command (archives, above).
    *"Stack protected"|*"Stack clash protection"|*"Control flow integrity") return 0 ;;
  esac
  fail "$shown:$name: $verdict"
}

echo "--- hardening-check"
while IFS= read -r -d '' file; do
  case "$(head -c 8 "$file" | od -An -c | tr -d ' ')" in
    '177ELF'*) kind=program ;;
    '!<arch>\n') kind=archive ;;
    *) continue ;;
  esac
  echo "${file#"$work/root"} ($kind)"
  while IFS= read -r line; do
    [[ $line == " "* ]] && check_line "$file" "$kind" "$line"
  done < <(hardening-check "$file" || true)
  if [ "$kind" = program ]; then
    for flag in "${recorded[@]}"; do every_unit_records "$file" "$flag" || true; done
  fi
done < <(find "$work/root" -type f -print0 | sort -z)

[ "$failed" = 0 ] || exit 1
echo "hardening: every program and library is built with the protections"
