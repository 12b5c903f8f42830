#!/usr/bin/env bash
# gpktbuf: build a frame and take it apart with the installed example.
set -euo pipefail
echo "gpktbuf: library $STAGE/lib/libgpktbuf.a, header $STAGE/include/gpktbuf.h"
"$STAGE/bin/gpktbuf_frames" | tee "$SHOWCASE_OUT/gpktbuf-frames.txt"
echo "(also in $SHOWCASE_OUT/gpktbuf-frames.txt)"
