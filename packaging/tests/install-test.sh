#!/usr/bin/env bash
# Installs, uses, removes and purges the built packages the way an
# administrator would, on a copy of this machine that vanishes afterwards: a
# private mount namespace whose root is an overlay over the machine's own root
# with its upper layer on tmpfs, and a /dev of its own with the few devices a
# package install needs. The packages' own smoke tests (debian/tests) run
# there through autopkgtest against the installed packages. Afterwards it
# proves that the machine's own package database and files did not change.
#
#   install-test.sh [PACKAGE_DIR]    (default: $SMALLUTILS_BUILD/packages)
set -euo pipefail

fail() { echo "install-test: $*" >&2; exit 1; }

case "${1:-}" in
  --in-namespace) shift; mode=namespace ;;
  --in-root) shift; mode=root ;;
  *) mode=outer ;;
esac

# ---------------------------------------------------------------- in the copy
if [ "$mode" = root ]; then
  debs=/tmp/debs
  mapfile -t names < <(for d in "$debs"/*.deb; do dpkg-deb -f "$d" Package; done)
  files_of() { dpkg-deb -c "$debs/$1"_*.deb | awk '{ sub(/^\./, "", $6); print $6 }'; }

  # Folders the packages bring that the machine did not have must go with them.
  : >/tmp/new-dirs
  for n in "${names[@]}"; do
    files_of "$n" | grep '/$' | while read -r d; do
      [ -e "$d" ] || echo "${d%/}" >>/tmp/new-dirs
    done
  done

  # The manual-page index is rebuilt after every dpkg run otherwise; only the copy loses it.
  rm -f /var/lib/man-db/auto-update

  echo "--- dpkg -i of ${names[*]}"
  dpkg -i "$debs"/*.deb >/tmp/dpkg-i.log 2>&1 || { cat /tmp/dpkg-i.log; fail "dpkg -i failed"; }
  for n in "${names[@]}"; do
    [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$n")" = "ii " ] || fail "$n is not installed and configured"
  done

  echo "--- hushtty"
  [ "$(stat -c '%a %U %G' /usr/bin/hushtty)" = "4755 root root" ] ||
    fail "/usr/bin/hushtty is $(stat -c '%a %U %G' /usr/bin/hushtty), not 4755 root root"
  [ -f /etc/pam.d/hushtty ] || fail "/etc/pam.d/hushtty is missing"
  grep -qx '@include common-auth' /etc/pam.d/hushtty || fail "/etc/pam.d/hushtty does not use common-auth"
  grep -qx /etc/pam.d/hushtty /var/lib/dpkg/info/hushtty.conffiles || fail "/etc/pam.d/hushtty is not a conffile"

  echo "--- tzdial, bellwatchd"
  ls /usr/share/locale/*/LC_MESSAGES/tzdial.mo >/dev/null || fail "no tzdial catalogue installed"
  [ -f /lib/systemd/system/bellwatchd.service ] || fail "the bellwatchd unit is missing"
  grep -q '^ExecStart=/usr/sbin/bellwatchd' /lib/systemd/system/bellwatchd.service ||
    fail "the unit does not start /usr/sbin/bellwatchd"
  [ ! -e /etc/systemd/system/multi-user.target.wants/bellwatchd.service ] || fail "the install enabled bellwatchd"

  echo "--- tzdial on a stock machine (packaging/tests/tzdial-on-debian.py)"
  python3 /tmp/tzdial-on-debian.py || fail "tzdial did not take effect as installed"

  echo "--- programs and man pages"
  for p in /usr/bin/mdmcount /usr/bin/cfgnotice /usr/bin/vekpack /usr/bin/vekx; do
    [ -x "$p" ] || fail "$p is missing"
  done
  for m in hushtty.1 tzdial.8 bellwatchd.8 bellwatchd-sim.8 bellwatchd.conf.5 mdmcount.1 vekpack.1 vekx.1 \
           cfgnotice.1 libvek.3 gpktbuf.3 lumscope_src.3; do
    page=/usr/share/man/man${m##*.}/$m.gz
    [ -f "$page" ] || fail "$page is missing"
    man -l "$page" >/dev/null 2>&1 || fail "man cannot show $page"
  done

  echo "--- the packages' own tests (autopkgtest, null runner, installed packages)"
  status=0
  autopkgtest --no-built-binaries --output-dir /tmp/autopkgtest-out /tmp/src -- null \
    >/tmp/autopkgtest.log 2>&1 || status=$?
  results=$(sed -n '/@@@@ summary/,$p' /tmp/autopkgtest.log | grep -E '^[a-z0-9-]+ +[A-Z]+' || true)
  echo "$results"
  [ "$status" = 0 ] || { cat /tmp/autopkgtest.log; fail "autopkgtest failed (status $status)"; }
  expected=$(grep -c '^Tests:' /tmp/src/debian/tests/control)
  [ "$(grep -c ' PASS' <<<"$results")" = "$expected" ] ||
    { cat /tmp/autopkgtest.log; fail "not all $expected autopkgtests passed"; }

  # Every file of the packages and every folder they brought, gone after
  # removal and purge; the conffile alone stays between the two.
  leftovers() {  # package names...
    local n f
    for n in "$@"; do
      files_of "$n" | grep -v '/$' | while read -r f; do
        if [ -e "$f" ] || [ -L "$f" ]; then echo "$f"; fi
      done
    done
    while read -r f; do [ -e "$f" ] && echo "$f"; done </tmp/new-dirs
    return 0
  }

  echo "--- dpkg -r, dpkg --purge"
  dpkg -r "${names[@]}" >/tmp/dpkg-r.log 2>&1 || { cat /tmp/dpkg-r.log; fail "dpkg -r failed"; }
  left=$(leftovers "${names[@]}")
  [ "$left" = /etc/pam.d/hushtty ] || fail "after dpkg -r, left behind (want only the conffile): $left"
  dpkg --purge "${names[@]}" >/tmp/dpkg-p.log 2>&1 || { cat /tmp/dpkg-p.log; fail "dpkg --purge failed"; }
  left=$(leftovers "${names[@]}")
  [ -z "$left" ] || fail "after dpkg --purge, left behind: $left"
  for n in "${names[@]}"; do
    st=$(dpkg-query -W -f='${db:Status-Abbrev}' "$n" 2>/dev/null) || true
    [ -z "$st" ] || [ "$st" = "un " ] || [ "$st" = "pn " ] || fail "$n is still known to dpkg after purge: $st"
  done

  echo "--- installed again over a kept conffile the administrator changed"
  dpkg -i "$debs"/hushtty_*.deb >/dev/null 2>&1 || fail "dpkg -i hushtty failed"
  echo '# changed by the administrator' >>/etc/pam.d/hushtty
  dpkg -r hushtty >/dev/null 2>&1 || fail "dpkg -r hushtty failed"
  dpkg -i "$debs"/hushtty_*.deb >/dev/null 2>&1 || fail "dpkg -i hushtty after removal failed"
  grep -q 'changed by the administrator' /etc/pam.d/hushtty || fail "the reinstall dropped the administrator's PAM change"
  [ "$(stat -c '%a %U' /usr/bin/hushtty)" = "4755 root" ] || fail "the reinstalled hushtty lost its mode"
  dpkg --purge hushtty >/dev/null 2>&1 || fail "dpkg --purge hushtty failed"
  [ -z "$(leftovers hushtty)" ] || fail "after the purge, left behind: $(leftovers hushtty)"

  echo "--- a missing dependency: the install stops, the removal cleans up"
  dpkg -r --force-depends libgtk2.0-dev >/dev/null 2>&1 || fail "could not take libgtk2.0-dev away in the copy"
  if dpkg -i "$debs"/liblumscope-dev_*.deb >/tmp/dpkg-i.log 2>&1; then
    fail "liblumscope-dev configured without libgtk2.0-dev"
  fi
  grep -q 'depends on libgtk2.0-dev' /tmp/dpkg-i.log || fail "dpkg named no missing libgtk2.0-dev: $(cat /tmp/dpkg-i.log)"
  [ "$(dpkg-query -W -f='${db:Status-Abbrev}' liblumscope-dev)" = "iU " ] ||
    fail "liblumscope-dev is not left unpacked: $(dpkg-query -W -f='${db:Status-Abbrev}' liblumscope-dev)"
  dpkg --purge liblumscope-dev >/dev/null 2>&1 || fail "dpkg --purge of the half-installed liblumscope-dev failed"
  [ -z "$(leftovers liblumscope-dev)" ] || fail "after the purge, left behind: $(leftovers liblumscope-dev)"
  echo "install-test: all checks passed in the copy"
  exit 0
fi

# ----------------------------------------------------- in the mount namespace
if [ "$mode" = namespace ]; then
  top=$1 debs=$2 source=$3
  mount -t tmpfs -o size=4g,mode=0700 install-test "$top"
  mkdir "$top/upper" "$top/work" "$top/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$top/upper,workdir=$top/work" "$top/root" ||
    fail "cannot mount an overlay over / (needs overlayfs)"
  root=$top/root
  # A /dev of its own: what the copy writes there (a program told to write
  # /dev/stdout once replaced the link) never reaches the machine's.
  mount -t tmpfs -o mode=0755,nosuid,size=1m install-test-dev "$root/dev"
  for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
    IFS=: read -r name major minor <<<"$node"
    mknod -m 0666 "$root/dev/$name" c "$major" "$minor"
  done
  mkdir "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
  ln -s /proc/self/fd "$root/dev/fd"
  for fd in 0:stdin 1:stdout 2:stderr; do ln -s "/proc/self/fd/${fd%%:*}" "$root/dev/${fd#*:}"; done
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount -t tmpfs tmpfs "$root/tmp"
  mkdir "$root/tmp/debs" "$root/tmp/src"
  cp "$debs"/*.deb "$root/tmp/debs/"
  cp -r "$source/debian" "$root/tmp/src/"
  cp "$0" "$root/tmp/install-test.sh"
  cp "$source/packaging/tests/tzdial-on-debian.py" "$source/scripts/testlib/tmuxterm.py" "$root/tmp/"
  exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    /bin/bash /tmp/install-test.sh --in-root
fi

# ------------------------------------------------------------ on the machine
debs=$(realpath "${1:-${SMALLUTILS_BUILD:?SMALLUTILS_BUILD or a package folder needed}/packages}")
source=$(realpath "$(dirname "$0")/../..")
compgen -G "$debs/*.deb" >/dev/null || fail "no packages in $debs: build them with the package target first"
[ "$(id -u)" = 0 ] || fail "needs root (mount namespaces, chroot)"
mapfile -t names < <(for d in "$debs"/*.deb; do dpkg-deb -f "$d" Package; done)

# The machine's own state that the copy changes: none of it may move.
machine_state() {
  local n
  for n in "${names[@]}"; do
    dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "$n" 2>/dev/null || echo "$n unknown"
  done
  dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' libgtk2.0-dev
  for n in "${names[@]}"; do
    dpkg-deb -c "$debs/$n"_*.deb | awk '{ sub(/^\./, "", $6); print $6 }' | grep -v '/$' |
      while read -r f; do if [ -e "$f" ]; then echo "present: $f"; fi; done
  done
}
before=$(machine_state)
grep -q '^present:' <<<"$before" && fail "files of the packages are already on this machine:
$(grep '^present:' <<<"$before")"

top=$(mktemp -d /tmp/install-test.XXXXXX)
trap 'rmdir "$top"' EXIT
status=0
unshare --mount --propagation private -- "$0" --in-namespace "$top" "$debs" "$source" || status=$?

after=$(machine_state)
if [ "$before" != "$after" ]; then
  diff <(echo "$before") <(echo "$after") || true
  fail "the machine's own package database or files changed"
fi
echo "install-test: this machine's package database and files are unchanged"
[ "$status" = 0 ] || fail "a check in the copy failed (status $status)"
echo "install-test: passed"
