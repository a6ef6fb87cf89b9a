# "+map" on our map package with our sgame, in both module forms: the start
# banner, the status table, a map no package holds, game frames, a restart
# and the shutdown that ends the module.
source "$(dirname "$0")/lib.bash"

for type in 3 2; do
    out="$WORK/out$type"
    run_watched "the game of module type $type" "$out" "$KORVESSA" "${LAZY[@]}" -homepath "$WORK/h" -set net_enabled 0 \
        -set vm.sgame.type "$type" -set vm.cgame.type 3 +devmap plaza +status "+map nosuchmap" \
        "+delay 10f sgame_status" "+delay 12f map_restart" "+delay 14f systeminfo" "+delay 20f quit" || { cat "$out" >&2; fail "type $type: exit status $?"; }
    expect_in "$out" "----- Server Initialization -----"
    expect_in "$out" "Map: plaza"
    grep -A1 -F -- "----- Server Initialization -----" "$out" | grep -qx "Map: plaza" ||
        { cat "$out" >&2; fail "type $type: the map line follows the banner"; }
    expect_in "$out" "map:      plaza"
    expect_in "$out" "players:  0 / 20"
    expect_in "$out" "Can't find map nosuchmap"
    expect_in "$out" "sgame: time"
    expect_in "$out" "System info settings:"
    expect_in "$out" "----- Server Shutdown -----"
    # The restart started the module a second time (the listen client's
    # cgame loads besides).
    [ "$(grep -c "Loading VM module .*sgame" "$out")" -eq 2 ] || { cat "$out" >&2; fail "type $type: module starts"; }
    if grep -q "Error during sgame shutdown\|VM exited with" "$out"; then cat "$out" >&2; fail "type $type: unclean end"; fi
done
echo ok
