#!/bin/sh
# SPDX-License-Identifier: MIT
# Writes the setup program's two lists of the files it holds, in one fixed
# order (byte order of their paths): the File lines that install them and
# the Delete and RMDir lines that remove them. makensis runs it
# (NSIS.template.in). CPack's own lists, and File /r, take the order in which
# the file system lists a folder, which differs from one build to the next,
# so two builds of one commit would give two different setup programs.
#
#   file_lists.sh STAGED_FOLDER INSTALL_LIST DELETE_LIST
set -eu
staged=$1 install=$2 delete=$3
cd "$staged"
# Windows's separator in the lines NSIS reads. The lines are written with
# printf's format alone holding backslashes: echo may read them as escapes.
windows() { printf '%s' "$1" | tr / '\\'; }

: >"$install"
: >"$delete"
folder=
find . -type f | sed 's|^\./||' | LC_ALL=C sort | while IFS= read -r file; do
  here=$(dirname "$file")
  if [ "$here" != "$folder" ]; then
    if [ "$here" = . ]; then
      echo 'SetOutPath "$INSTDIR"' >>"$install"
    else
      printf 'SetOutPath "$INSTDIR\\%s"\n' "$(windows "$here")" >>"$install"
    fi
    folder=$here
  fi
  printf 'File "%s/%s"\n' "$staged" "$file" >>"$install"
  printf 'Delete "$INSTDIR\\%s"\n' "$(windows "$file")" >>"$delete"
done
echo 'SetOutPath "$INSTDIR"' >>"$install"
# Folders deepest first, each removed only once empty.
find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort -r | while IFS= read -r made; do
  printf 'RMDir "$INSTDIR\\%s"\n' "$(windows "$made")" >>"$delete"
done
