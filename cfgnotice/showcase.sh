#!/usr/bin/env bash
# cfgnotice: the editor's build notice, with a stand-in make that only says
# what it was asked to build (the editor's own sources are not part of this tree).
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#!/bin/sh\necho "(stand-in make) would now run: make $*"\n' > "$work/make"
chmod +x "$work/make"
echo "cfgnotice: notice, 5-second pause, then make"
(cd "$work" && PATH="$work:$PATH" "$STAGE/bin/cfgnotice") | tee "$SHOWCASE_OUT/cfgnotice.txt"
echo "cfgnotice exited 0; output also in $SHOWCASE_OUT/cfgnotice.txt"
