#!/usr/bin/env bash
# Builds the plug-in and runs the main job on the bundled demo data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The build's progress is shown only when it fails.
build_log=$(mktemp)
if ! cmake --build build -j "${JOBS:-$(nproc)}" --target fshost morvadine fenwarth lorquin odbcscript >"$build_log" 2>&1; then
  cat "$build_log"
  rm -f "$build_log"
  exit 1
fi
rm -f "$build_log"
build/bin/fshost info --demo demo
echo
build/bin/fshost find --demo demo
echo
# The demo database (made by the project's catalogue image builder) staged
# as a backup would stage it, then its tables and rows read from the image.
image=$(mktemp -d)
trap 'rm -rf "$image"' EXIT
build/bin/fshost stage demo/bookshop.mdf "$image/img"
build/bin/fshost tables "$image/img"
echo
build/bin/fshost rows "$image/img" Author
echo
# The demo farm's content database, a small SharePoint 2013 content database
# made by the content-image builder (build/bin/make_demo_content demo writes
# it anew), staged with the catalog memento kept beside it, then its
# documents, then the whole image listed as a browse job lists it.
build/bin/fshost stage demo/sql/Portal_SITE.mdf "$image/portal"
build/bin/fshost tables "$image/portal"
echo
build/bin/fshost rows "$image/portal" AllDocs
echo
# Browse and restore, end to end: the demo farm's content database backed up
# through the farm file system (the backup's streams), the backup handed to
# the staging file system as a staging job hands it, the staged image listed
# as a browse job lists it (its site, lists and documents, a document of a
# library that keeps versions with its version suffix), one document read
# and compared with the bytes the builder wrote, and that document restored
# into an item-restore handle of the scripted farm, with the statements that
# reach the target. Then the same restore against a target that holds that
# version already: skipped.
build/bin/fshost backup --demo demo "$image/portal.bak"
echo
build/bin/fshost stage --backup "$image/portal.bak" "$image/browse"
echo
build/bin/fshost browse "$image/browse"
echo
document="Portal_SITE/%/Shared Documents/welcome.txt"
build/bin/fshost read "$image/browse" "$document" --content "$image/welcome.txt"
printf 'content of %s: ' "$document"
cat "$image/welcome.txt"
if build/bin/fshost rows "$image/portal" DocStreams | grep -q "0x$(od -An -tx1 -v "$image/welcome.txt" | tr -d ' \n' | tr a-f A-F)"; then
  echo "the content read equals the content in the builder's database file"
else
  echo "the content read differs from the content in the builder's database file"
  exit 1
fi
echo
build/bin/fshost restore-item --demo demo "$image/browse" "$document"
echo
status=0
build/bin/fshost restore-item --demo demo --answers demo/restore_held.sql "$image/browse" "$document" || status=$?
[ "$status" -eq 3 ]
echo
# The backup written back into the scripted farm.
build/bin/fshost restore --demo demo --into "$image/restored" "$image/portal.bak"
cmp demo/sql/Portal_SITE.mdf "$image/restored/Portal_SITE.mdf" && echo "restored database file matches the original"
