#!/bin/sh
# The template must hold exactly the translatable texts of the sources, and
# every catalogue must translate all of them, with nothing left fuzzy.
set -eu
cd "$SMALLUTILS_SOURCE/tzdial"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
xgettext --keyword=_ --keyword=N_ --from-code=UTF-8 -o "$tmp/fresh.pot" \
  src/main.cc src/tzscreen.cc src/tsdialog.cc
if ! msgcmp --use-untranslated po/tzdial.pot "$tmp/fresh.pot" ||
   ! msgcmp --use-untranslated "$tmp/fresh.pot" po/tzdial.pot; then
  echo "po/tzdial.pot is out of date: cmake --build <build dir> --target tzdial_pot" >&2
  exit 1
fi
for po in po/*.po; do
  stats=$(msgfmt --check --statistics -o /dev/null "$po" 2>&1)
  echo "$po: $stats"
  case "$stats" in
    *untranslated* | *fuzzy*) echo "$po is incomplete" >&2; exit 1 ;;
  esac
  msgcmp "$po" po/tzdial.pot
done
echo "catalogues complete"
