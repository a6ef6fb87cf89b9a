# When the display goes away under a running game (its X server ends), the
# game ends promptly with status 1 through the fatal error's path: its line
# in the log, the client's shutdown, the single-instance lock and socket
# gone, so that the next start with the same home runs. What the frames
# archived stays written. Also with the render thread, which may meet the
# loss first.
source "$(dirname "$0")/lib.bash"

# The next start runs on the display the test began with.
display=$DISPLAY
for smp in 0 1; do
    start_xvfb 1024x768x24
    home="$WORK/h$smp"
    mkdir -p "$home"
    home=$(realpath "$home")
    sockdir=/tmp/.korvessa-$(printf %s "$home" | md5sum | cut -c1-32 | tr a-f A-F)
    out="$WORK/out$smp"
    # The debug level shows the client's shutdown, which says so at that
    # level only.
    "$KORVESSA" "${LAZY[@]}" -homepath "$home" -set common.breakpad.enabled 0 \
        -set r_smp $smp -set r_mode 3 -set r_fullscreen 0 +"seta dl.kept yes" +"set logs.logLevel.default debug" \
        +"echo in the frames" >"$out" 2>&1 &
    engine=$!
    wait_match "$out" "in the frames " -xF
    [ -S "$sockdir/socket" ] || fail "r_smp $smp: no socket at $sockdir/socket"

    kill "$XVFB"
    wait "$XVFB"
    wait_exit "$engine" "the game to end after its display went away (r_smp $smp)" "$out"
    [ $STATUS -eq 1 ] || { cat "$out" >&2; fail "r_smp $smp: exit status $STATUS"; }
    expect_in "$out" "Lost the connection to the display $DISPLAY: the program ends"
    if grep -E "AddressSanitizer|runtime error|Crashed with signal|corrupted" "$out"; then
        fail "r_smp $smp: the end was not clean"
    fi
    # The fatal error's line, then the client's whole shutdown.
    sed -n '/^^3Warn: Lost the connection to the display /,$p' "$home/orvane.log" >"$WORK/after$smp"
    [ -s "$WORK/after$smp" ] || { cat "$home/orvane.log" >&2; fail "r_smp $smp: the loss is not in the log"; }
    for line in "^5Debug: ----- CL_Shutdown -----" "^5Debug: -----------------------"; do
        grep -qxF -- "$line" "$WORK/after$smp" || { cat "$WORK/after$smp" >&2; fail "r_smp $smp: no '$line'"; }
    done
    grep -qx 'seta dl.kept yes' "$home/config/autogen.cfg" 2>/dev/null || fail "r_smp $smp: configuration not written"
    [ ! -e "$sockdir" ] || fail "r_smp $smp: socket folder left behind"
    [ ! -e "$home/lock" ] || fail "r_smp $smp: lock file left behind"

    run_watched "a start after the lost display" "$WORK/again$smp" env DISPLAY="$display" "$KORVESSA" "${LAZY[@]}" -homepath "$home" \
        -set common.breakpad.enabled 0 +quit || { cat "$WORK/again$smp" >&2; fail "r_smp $smp: no new start"; }
done
echo ok
