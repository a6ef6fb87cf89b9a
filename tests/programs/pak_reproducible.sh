# The zip packages are the same bytes (and so the same checksums) wherever
# they are built: each directory package the build lays out is copied twice,
# its files created in name order and in reverse, both zipped, and the two
# agree byte for byte with each other and with the package the build
# shipped; the entries are in name order. The copies go to a tmpfs where
# there is one: it lists files in the order they were created, where ext4
# lists them by a hash of the name whatever the order.
source "$(dirname "$0")/lib.bash"

pakzip="$BUILD/orvane_pakzip"
[ -x "$pakzip" ] || fail "no $pakzip"
pakdirs=("$BUILD"/pkg/*.dpkdir)
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && copies=$(mktemp -d -p /dev/shm 2>/dev/null); then
    trap 'rm -rf "$WORK" "$copies"' EXIT
else
    copies="$WORK"
fi
[ "${#pakdirs[@]}" -ge 2 ] && [ -d "${pakdirs[0]}" ] || fail "no directory packages in $BUILD/pkg"

# copy_in_order SOURCE DEST SORT-FLAGS: every file of SOURCE (links followed)
# created in DEST in the order sort gives.
copy_in_order() {
    (cd "$1" && find -L . -type f -printf '%P\n') | LC_ALL=C sort $3 | while IFS= read -r f; do
        mkdir -p "$2/$(dirname "$f")"
        cp -L "$1/$f" "$2/$f"
    done
}

for pakdir in "${pakdirs[@]}"; do
    name=$(basename "$pakdir" .dpkdir)
    shipped="$BUILD/pkg/$name.dpk"
    [ -s "$shipped" ] || fail "the build wrote no $name.dpk"
    forward="$copies/forward/$name"
    reverse="$copies/reverse/$name"
    copy_in_order "$pakdir" "$forward.dpkdir" ""
    copy_in_order "$pakdir" "$reverse.dpkdir" -r
    if [ "$(ls -U "$forward.dpkdir")" = "$(ls -U "$reverse.dpkdir")" ]; then
        echo "note: $name: both copies list their files in the same order here"
    fi
    "$pakzip" "$forward.dpkdir" "$forward.dpk" || fail "$name: zipping the forward copy"
    "$pakzip" "$reverse.dpkdir" "$reverse.dpk" || fail "$name: zipping the reverse copy"
    cmp "$forward.dpk" "$reverse.dpk" || fail "$name: the two orders give other bytes"
    cmp "$forward.dpk" "$shipped" || fail "$name: the copy's package differs from the shipped one"
    entries=$(zipinfo -1 "$shipped")
    [ "$entries" = "$(LC_ALL=C sort <<<"$entries")" ] || { echo "$entries" >&2; fail "$name: entries not in name order"; }
    [ "$(wc -l <<<"$entries")" = "$(cd "$pakdir" && find -L . -type f | wc -l)" ] || fail "$name: entry count"
done
echo ok
