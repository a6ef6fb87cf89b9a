# Every command, cvar and logger the engine's components create as global
# objects is registered before the first command runs.
source "$(dirname "$0")/lib.bash"

commands=(
    quit set setu sets seta reset listCvars
    listCmds listBaseCmds listSystemCmds listRendererCmds listAudioCmds listCGameCmds listSGameCmds
    listKeyBindingCmds listOldStyleCmds
    vstr exec preset echo random concat math if toggle cycle delay undelay undelayAll alias unalias clearAliases
    listAliases
    screenshot screenshotJPEG screenshotPNG
    bindlist bind teambind editbind unbind unbindall modcase setkeydata
    testReverb printALInfo listAudioSamples stopSounds startSoundCaptureTest stopSoundCaptureTest playSound playMusic
    stopMusic
    demo_record_stop demo_record demo_play rcon rconDiscover demo_video demo_video_stop
    map devmap status
    which listPaths dir
)
cvars=(
    com_ansiColor com_consoleCommand
    logs.suppression.enabled logs.suppression.interval logs.suppression.count logs.suppression.bufferSize
    logs.logFile.active logs.logFile.filename logs.logFile.overwrite logs.logFile.forceFlush
    common.breakpad.enabled
    cm_noCurves cm_noAreas cm_forceTriangles
    fs_legacypaks fs_maxSymlinkDepth
    r_dpMaterial r_dpBlend
    cl_consoleKeys j_pitch_axis j_yaw_axis j_forward_axis j_side_axis j_up_axis
    audio.volume.master audio.volume.effects audio.volume.music audio.muteWhenMinimized audio.muteWhenUnfocused
    audio.al.device audio.al.availableDevices audio.al.captureDevice audio.al.availableCaptureDevices
    audio.al.checkAllCalls audio.dopplerExaggeration audio.reverbIntensity
    demo.status.isrecording demo.status.filename rcon.client.destination rcon.client.password rcon.client.secure
    cl_downloadCount
    server.challenge.timeout server.challenge.length server.challenge.count sv_privateClients server.private
    rcon.server.password rcon.server.secure
    fs_basepak fs_extrapaks client.allowRemotePakDir
    demo.timedemo sv_cheats common.fixedFrameTime common.framerate.max common.framerate.maxUnfocused
    common.framerate.maxMinimized common.watchdogTime common.watchdogCmd common.showTraceStats
    vm.sgame.logSyscalls vm.sgame.type vm.sgame.debug vm.sgame.debugLoader
)
# A logger shows as its level cvar.
loggers=(
    common.breakpad common.commands common.cm default fs glconfig audio client.commandBufferHost client.pakDownload
    server.net server.clientCommands translation
)

"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/h" -set common.breakpad.enabled 0 -set rcon.client.password clientsecret \
    -set rcon.server.password serversecret +listCmds +listCvars +quit >"$WORK/out" 2>&1 || fail "exit status $?"

# listed: the name starts a line of the listing.
listed() {
    grep -qE "^ +${1//./\\.}( |\$)" "$WORK/out" || { cat "$WORK/out" >&2; fail "'$1' is not registered"; }
}
for name in "${commands[@]}" "${cvars[@]}"; do listed "$name"; done
for name in "${loggers[@]}"; do listed "logs.logLevel.$name"; done

# The start-up line keeps the remote-console passwords to itself.
grep -q '^cmdline:' "$WORK/out" || fail "no cmdline line"
if grep '^cmdline:' "$WORK/out" | grep -qE 'clientsecret|serversecret'; then
    cat "$WORK/out" >&2
    fail "a password shows in the cmdline line"
fi
echo ok
