# The client starts audio on OpenAL's null output and restarts it with
# "snd_restart"; without any audio back end it runs on silent, with one
# warning.
source "$(dirname "$0")/lib.bash"

"$KORVESSA" -homepath "$WORK/h" -set logs.logLevel.audio notice +snd_restart +listAudioSamples +quit \
    >"$WORK/out" 2>&1 || { cat "$WORK/out" >&2; fail "start with the null output"; }
expect_in "$WORK/out" "OpenAL System Info:"
expect_in "$WORK/out" " - Using Device: No Output"
[ "$(grep -cF "OpenAL System Info:" "$WORK/out")" = 2 ] || { cat "$WORK/out" >&2; fail "snd_restart did not start audio again"; }
expect_in "$WORK/out" "sound/null"
if grep -qF "Could not" "$WORK/out"; then cat "$WORK/out" >&2; fail "a warning with a device"; fi

ALSOFT_DRIVERS=no-such-backend "$KORVESSA" -homepath "$WORK/h2" +playSound sound/null +quit >"$WORK/silent" 2>&1 ||
    { cat "$WORK/silent" >&2; fail "start without an audio device"; }
[ "$(grep -ci "Warn:.*\(OpenAL\|audio\|sound\)" "$WORK/silent")" = 1 ] ||
    { cat "$WORK/silent" >&2; fail "not exactly one audio warning"; }
expect_in "$WORK/silent" "Could not open an OpenAL device."
expect_in "$WORK/silent" "The game runs without sound"
echo ok
