# The client starts audio on OpenAL's null output and restarts it with
# "snd_restart"; without any audio back end its start is a fatal error.
source "$(dirname "$0")/lib.bash"

"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/h" -set logs.logLevel.audio notice +snd_restart +listAudioSamples +quit \
    >"$WORK/out" 2>&1 || { cat "$WORK/out" >&2; fail "start with the null output"; }
expect_in "$WORK/out" "OpenAL System Info:"
expect_in "$WORK/out" " - Using Device: No Output"
[ "$(grep -cF "OpenAL System Info:" "$WORK/out")" = 2 ] || { cat "$WORK/out" >&2; fail "snd_restart did not start audio again"; }
expect_in "$WORK/out" "sound/null"
if grep -qF "Could not" "$WORK/out"; then cat "$WORK/out" >&2; fail "a warning with a device"; fi

# Without any audio back end the client's start is the fatal error.
status=0
ALSOFT_DRIVERS=no-such-backend "$KORVESSA" "${LAZY[@]}" -homepath "$WORK/h2" +playSound sound/null +quit >"$WORK/silent" 2>&1 ||
    status=$?
[ "$status" = 1 ] || { cat "$WORK/silent" >&2; fail "start without an audio device ended with $status, not 1"; }
expect_in "$WORK/silent" "Could not open an OpenAL device."
expect_in "$WORK/silent" "Couldn't initialize the audio subsystem."
echo ok
