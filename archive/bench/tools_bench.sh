#!/bin/bash
# The whole tools against tar with gzip and with pigz on a real tree: packing
# and extracting, each contender once per round in turn, best of the rounds.
# Then vekx -t on one-member archives of the bench's three corpora against
# the module decoding the same member in process and libdeflate decoding the
# same bytes (vek_member_bench, built where libdeflate-dev is installed), in
# processor seconds. Prints times, sizes and ratios; asserts nothing. Not a
# test.
#
#   archive/bench/tools_bench.sh [BIN_DIR [TREE [ROUNDS [MEMBER_MIB]]]]
#   (defaults: build/bin, /usr/share/doc, 3, 32)
set -euo pipefail

bin=$(realpath "${1:-build/bin}")
source_tree=${2:-/usr/share/doc}
rounds=${3:-3}
member_mib=${4:-32}
member_rounds=20
for tool in vekpack vekx; do
    [ -x "$bin/$tool" ] || { echo "tools_bench: $bin/$tool: not found (build it first)" >&2; exit 2; }
done
command -v pigz >/dev/null || { echo "tools_bench: pigz: not installed (scripts/install-deps.sh)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy, so that every contender reads the same files from the page cache.
cp -a "$source_tree" "$work/tree"
cd "$work"
# One long file too, of the tree's files end to end (at most 64 MiB): the
# threads share its pieces, where in the tree they share its files.
{ find tree -type f -print0 | sort -z | xargs -0 cat | head -c $((64 << 20)) >long; } 2>/dev/null || true

cpu_seconds_of() {  # runs "$@" quietly, prints its processor time (user + system) in seconds
    local TIMEFORMAT='%3U %3S' report
    report=$({ time "$@" >/dev/null 2>&1; } 2>&1) || { echo "tools_bench: failed: $*" >&2; exit 1; }
    awk -v r="$report" 'BEGIN { split(r, f, " "); printf "%.3f", f[1] + f[2] }'
}

seconds_of() {  # runs "$@" quietly, prints its wall time in seconds
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "tools_bench: failed: $*" >&2; exit 1; }
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

declare -A best
keep_best() {  # name seconds
    if [ -z "${best[$1]:-}" ] || awk -v a="$2" -v b="${best[$1]}" 'BEGIN { exit !(a < b) }'; then
        best[$1]=$2
    fi
}

fresh_dir() { rm -rf "$1" && mkdir "$1"; }

for ((round = 1; round <= rounds; round++)); do
    rm -f t.vek t.tgz p.tgz
    keep_best vekpack "$(seconds_of "$bin/vekpack" t.vek tree)"
    keep_best tar_czf "$(seconds_of tar czf t.tgz tree)"
    keep_best tar_pigz_c "$(seconds_of tar -I pigz -cf p.tgz tree)"
    fresh_dir x1; fresh_dir x2; fresh_dir x3
    keep_best vekx "$(seconds_of "$bin/vekx" -x -o -C x1 t.vek)"
    keep_best tar_xzf "$(seconds_of tar xzf t.tgz -C x2)"
    keep_best tar_pigz_x "$(seconds_of tar -I pigz -xf p.tgz -C x3)"
    rm -f l1.vek l.vek
    keep_best long_j1 "$(seconds_of "$bin/vekpack" -j 1 l1.vek long)"
    keep_best long "$(seconds_of "$bin/vekpack" l.vek long)"
    keep_best long_gzip "$(seconds_of sh -c 'gzip -c long >l.gz')"
    keep_best long_pigz "$(seconds_of sh -c 'pigz -c long >l.pgz')"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mb() { awk -v n="$(stat -c %s "$1")" 'BEGIN { printf "%.1f MB", n / 1e6 }'; }

echo "tree: $source_tree, $(du -sb tree | awk '{ printf "%.1f MB", $1 / 1e6 }'), $(find tree | wc -l) entries;" \
     "$(nproc) cores, load average $(cut -d' ' -f1 /proc/loadavg); best of $rounds alternating rounds"
echo "archive sizes: vekpack $(mb t.vek), tar czf $(mb t.tgz), tar -I pigz $(mb p.tgz)"
echo "packing (s):    vekpack ${best[vekpack]}   tar czf ${best[tar_czf]}   tar -I pigz ${best[tar_pigz_c]}"
echo "extracting (s): vekx -x ${best[vekx]}   tar xzf ${best[tar_xzf]}   tar -I pigz -x ${best[tar_pigz_x]}"
echo "vekpack speed / tar czf        $(ratio "${best[tar_czf]}" "${best[vekpack]}")  (target >= 1)"
echo "vekx speed / tar xzf           $(ratio "${best[tar_xzf]}" "${best[vekx]}")  (target >= 2)"
echo "vekpack speed / tar -I pigz    $(ratio "${best[tar_pigz_c]}" "${best[vekpack]}")"
echo "vekx speed / tar -I pigz -x    $(ratio "${best[tar_pigz_x]}" "${best[vekx]}")"
echo "one long file of $(mb long): vekpack ${best[long]} s ($(mb l.vek)), -j 1 ${best[long_j1]} s," \
     "gzip ${best[long_gzip]} s ($(mb l.gz)), pigz ${best[long_pigz]} s ($(mb l.pgz))"
echo "  vekpack on all threads / -j 1 $(ratio "${best[long_j1]}" "${best[long]}")," \
     "/ gzip $(ratio "${best[long_gzip]}" "${best[long]}"), / pigz $(ratio "${best[long_pigz]}" "${best[long]}")"

# One member of each corpus: vekx -t's processor time less that of vekx -l
# (its start-up, the archive's reading and the listing) against the module
# and libdeflate in process, which take no start-up.
member_bench=$bin/vek_member_bench
if [ ! -x "$member_bench" ]; then
    echo "one member: $member_bench not built (it needs libdeflate-dev)"
    exit 0
fi
for kind in mixed text code; do
    "$member_bench" corpus "$kind" "$member_mib" "member.$kind"
    "$bin/vekpack" "m.$kind.vek" "member.$kind" >/dev/null
    load_before=$(cut -d' ' -f1 /proc/loadavg)
    for ((round = 1; round <= member_rounds; round++)); do
        keep_best "test_$kind" "$(cpu_seconds_of "$bin/vekx" -t "m.$kind.vek")"
        keep_best "list_$kind" "$(cpu_seconds_of "$bin/vekx" -l "m.$kind.vek")"
    done
    read -r _ module _ libdeflate _ bytes < <("$member_bench" decode "m.$kind.vek" "member.$kind" "$member_rounds")
    [ -n "${bytes:-}" ] || { echo "tools_bench: vek_member_bench failed on m.$kind.vek" >&2; exit 1; }
    tool=$(awk -v t="${best[test_$kind]}" -v l="${best[list_$kind]}" 'BEGIN { printf "%.3f", t - l }')
    echo "one member of $(mb "member.$kind") ($kind), processor seconds, best of $member_rounds; load average" \
         "$load_before, then $(cut -d' ' -f1 /proc/loadavg)"
    echo "  vekx -t $tool (${best[test_$kind]} less -l ${best[list_$kind]})   in process: module $module," \
         "libdeflate $libdeflate"
    echo "  vekx -t / module $(ratio "$module" "$tool") (target >= 0.9)   vekx -t / libdeflate" \
         "$(ratio "$libdeflate" "$tool")   module / libdeflate $(ratio "$libdeflate" "$module")"
done
