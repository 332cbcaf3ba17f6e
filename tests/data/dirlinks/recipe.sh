# Run inside the volume by kernel-populate (busybox sh, cwd = volume root).
# $1: clean | hostile | nostore. Folder links are made as plain files marked
# with creator "dlnk" and the target folder's number as their type; the
# patcher turns them into links afterwards.
set -e
variant=$1
P="$(printf '.HFS+ Private Directory Data\r')"

hex8() { printf '%08x' "$1"; }
# link PATH NUMBER: a file to become a link to folder NUMBER.
link() { : > "$1"; hfsutil settc "$1" "$(hex8 "$2")" dlnk; }
# first FOLDER LINK: the folder names its first link, in decimal with a NUL.
first() {
  hfsutil xattr set "$1" osx.com.apple.system.hfs.firstlink \
    "$(printf '%s' "$(stat -c %i "$2")" | od -An -tx1 | tr -d ' \n')00"
}
# store NAME: a folder of the store, renamed dir_<its number>; prints it.
store() {
  mkdir "$P/$1"
  n=$(stat -c %i "$P/$1")
  mv "$P/$1" "$P/dir_$n"
  echo "$n"
}

printf 'plain\n' > plain.txt
mkdir Other
if [ "$variant" = nostore ]; then
  link Linked 18
  exit 0
fi
mkdir "$P"
a=$(store a)
printf 'inside the linked folder\n' > "$P/dir_$a/inside.txt"
mkdir "$P/dir_$a/Sub"
printf 'deeper down\n' > "$P/dir_$a/Sub/deep.txt"
b=$(store b)
printf 'second folder\n' > "$P/dir_$b/note.txt"
link Linked "$a"
first "$P/dir_$a" Linked
link "Other/Second Link" "$b"
first "$P/dir_$b" "Other/Second Link"
if [ "$variant" = hostile ]; then
  # A link inside the folder it links to, two folders linking to each other,
  # one link to no folder, one to a file.
  link "$P/dir_$a/Again" "$a"
  link "$P/dir_$a/Onward" "$b"
  link "$P/dir_$b/Back" "$a"
  link "No Folder" 999
  printf 'not a folder\n' > "$P/tmp"
  f=$(stat -c %i "$P/tmp")
  mv "$P/tmp" "$P/dir_$f"
  link "File There" "$f"
fi
