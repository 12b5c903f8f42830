#!/bin/sh
# Runs a command in a private mount namespace with throw-away layers over
# /etc and /var/tmp, and removes the layers afterwards.
state=$(mktemp -d /tmp/tzdial-ns.XXXXXX) || exit 1
"$SMALLUTILS_SOURCE/scripts/testlib/nsrun" --state "$state" --overlay /etc --overlay /var/tmp -- "$@"
status=$?
rm -rf "$state"
exit $status
