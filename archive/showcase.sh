#!/usr/bin/env bash
# Showcase of the archive extraction modules: packs a small tree with
# comments (plain and solid), lists, tests and extracts it with the installed
# vekpack and vekx, compares the result with the source, shows the overwrite
# question answered from a pipe, and runs a short bench.
# Everything happens under $SHOWCASE_OUT/archive; nothing else is touched.
set -euo pipefail
: "${STAGE:?}" "${SHOWCASE_OUT:?}"
bin=$STAGE/bin
out=$SHOWCASE_OUT/archive
rm -rf "$out"
mkdir -p "$out/src/headers" "$out/extracted"
cd "$out"

cp /usr/include/stdio.h /usr/include/stdlib.h /usr/include/string.h src/headers/
seq 1 20000 > src/numbers.txt
head -c 65536 /dev/urandom > src/random.bin
mkdir -p src/empty-dir
echo "only for the owner" > src/private.txt && chmod 600 src/private.txt
ln -s headers/stdio.h src/link-to-stdio.h
touch -d 2001-02-03 src/empty-dir

echo "== packing src into demo.vek (compressed) and demo-solid.vek (solid)"
"$bin/vekpack" -c "Showcase archive: three headers, numbers, random bytes" demo.vek \
    -m "the whole source tree" src
"$bin/vekpack" -s -c "The same tree, solid" demo-solid.vek src
ls -l demo.vek demo-solid.vek
du -sb src | awk '{print "source tree: " $1 " bytes"}'

echo
echo "== vekx -l demo.vek"
"$bin/vekx" -l demo.vek
echo
echo "== vekx -t demo-solid.vek"
"$bin/vekx" -t demo-solid.vek

echo
echo "== vekx -C extracted demo.vek"
"$bin/vekx" -C extracted demo.vek
diff -r --no-dereference src extracted/src && echo "extracted tree is identical to the source"
stat -c '%A %y %n' src/private.txt extracted/src/private.txt src/empty-dir extracted/src/empty-dir

echo
echo "== extracting again, answering No to the first question and Always to the next"
printf 'na' | "$bin/vekx" -C extracted demo.vek 2>&1 | tail -n 9
echo

if [ -x "${SMALLUTILS_BUILD:-}/bin/vek_bench" ]; then
    echo "== short bench (16 MiB corpus; the full one is: $SMALLUTILS_BUILD/bin/vek_bench)"
    "$SMALLUTILS_BUILD/bin/vek_bench" 16 | tee bench.txt
fi
echo
echo "archive showcase outputs are in $out (demo.vek, demo-solid.vek, extracted/, bench.txt)"
