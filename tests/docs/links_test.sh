#!/bin/sh
# Every relative link of the tree's Markdown pages names a file or directory
# of the tree, and every #anchor a heading of the Markdown page it names, by
# the ids GitHub gives headings. Links in code (fenced blocks, `spans`) are
# not links; http:, mailto: and other schemes are not looked at.
# Usage: links_test.sh ROOT [PAGE...], the pages relative to ROOT; by default
# README.md, docs/*.md and bench/README.md. Prints each broken link as
# PAGE:LINE: TARGET: WHY and ends with 1 if there is one.
set -eu
root=$(cd "$1" && pwd -P)
shift
cd "$root"
[ $# -gt 0 ] || set -- README.md docs/*.md bench/README.md
LC_ALL=C
export LC_ALL
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Fenced code blocks are left out line by line, the rest is taken a paragraph
# at a time, so that a link or a code span may wrap. Unless spans=keep (a
# heading's id keeps the text of its code), a code span is replaced by its
# line ends, which keeps the line numbers.
outside_code='
function fence(line) { return line ~ /^ ? ? ?(```|~~~)/ }
{
  if (fence($0)) {
    f = $0; sub(/^ */, "", f); f = substr(f, 1, 3)
    if (open == "") open = f; else if (f == open) open = ""
    flush(); next
  }
  if (open != "") next
  if ($0 ~ /^[ \t]*$/) { flush(); next }
  if (text == "") first = NR
  text = text $0 "\n"
}
END { flush() }
function flush(   t, span, ends) {
  t = text
  while (spans != "keep" && match(t, /`[^`]*`/)) {
    span = substr(t, RSTART, RLENGTH); ends = span; gsub(/[^\n]/, "", ends)
    t = substr(t, 1, RSTART - 1) ends substr(t, RSTART + RLENGTH)
  }
  if (t != "") paragraph(t, first)
  text = ""
}
'

# "LINE TARGET" for each link: inline [text](target), and [name]: target.
links_program=$outside_code'
function paragraph(t, first,   rest, before, target, at) {
  rest = t; at = 0
  while (match(rest, /\]\(<?[^ \n)>]*/)) {
    target = substr(rest, RSTART + 2, RLENGTH - 2); sub(/^</, "", target)
    before = substr(rest, 1, RSTART); at += gsub(/\n/, "", before)
    print first + at, target
    rest = substr(rest, RSTART + RLENGTH)
  }
  rest = t; at = 0
  while (match(rest, /(^|\n) ? ? ?\[[^]\n]+\]:[ \t]*[^ \t\n]+/)) {
    target = substr(rest, RSTART, RLENGTH); sub(/^\n/, "", target); sub(/^[^]]*\]:[ \t]*/, "", target)
    before = substr(rest, 1, RSTART); at += gsub(/\n/, "", before)
    print first + at, target
    rest = substr(rest, RSTART + RLENGTH)
  }
}
'

# The id of each ATX heading ("## Text"): its text without markup, links as
# their text, in lower case, ASCII punctuation but - and _ dropped, blanks
# made -; a repeated id gets -1, -2, ... Bytes outside ASCII are kept as
# they are (GitHub keeps letters, drops other punctuation).
anchors_program=$outside_code'
function paragraph(t, first,   n, lines, i, h, inner, id) {
  n = split(t, lines, "\n")
  for (i = 1; i <= n; i++) {
    h = lines[i]
    if (h !~ /^ ? ? ?#+([ \t]|$)/ || h ~ /^ *#######/) continue
    sub(/^ *#+[ \t]*/, "", h); sub(/[ \t]+#+[ \t]*$/, "", h); sub(/[ \t]+$/, "", h)
    while (match(h, /!?\[[^]]*\]\([^)]*\)/)) {
      inner = substr(h, RSTART, RLENGTH); sub(/^!?\[/, "", inner); sub(/\]\(.*$/, "", inner)
      h = substr(h, 1, RSTART - 1) inner substr(h, RSTART + RLENGTH)
    }
    id = tolower(h)
    gsub(/[]!"#$%&\047()*+,.\/:;<=>?@[\\^`{|}~]/, "", id)
    gsub(/[ \t]/, "-", id)
    if (id in seen) { seen[id]++; print id "-" seen[id] } else { seen[id] = 0; print id }
  }
}
'

bad=0
checked=0
for page; do
  if [ ! -f "$page" ]; then
    echo "$page: no such page"
    bad=1
    continue
  fi
  dir=$(dirname "$page")
  awk "$links_program" "$page" >"$tmp/links"
  while read -r line target; do
    checked=$((checked + 1))
    path=${target%%#*}
    anchor=
    case $target in *'#'*) anchor=${target#*#} ;; esac
    case $path in
    [a-zA-Z]*:*) continue ;;   # a scheme: http:, mailto:, ...
    '') file=$page ;;
    /*) file=.$path ;;
    *) file=$dir/$path ;;
    esac
    if [ ! -e "$file" ]; then
      echo "$page:$line: $target: no such file or directory"
      bad=1
      continue
    fi
    where=$file
    [ -d "$where" ] || where=$(dirname "$where")
    case $(cd "$where" && pwd -P)/ in
    "$root"/*) ;;
    *) echo "$page:$line: $target: outside the tree"; bad=1; continue ;;
    esac
    [ -n "$anchor" ] || continue
    case $file in
    *.md) ;;
    *) echo "$page:$line: $target: an anchor into a page that is not Markdown"; bad=1; continue ;;
    esac
    awk -v spans=keep "$anchors_program" "$file" >"$tmp/anchors"
    if ! grep -qxF -- "$anchor" "$tmp/anchors"; then
      echo "$page:$line: $target: no heading #$anchor in $file"
      bad=1
    fi
  done <"$tmp/links"
done
# A reader that finds no link at all has stopped reading links.
if [ "$checked" = 0 ]; then
  echo "no links found in $*"
  bad=1
fi
exit $bad
