# The client opens its window under Xvfb with Mesa's software GL: the context
# and capability lines, "gfxinfo", "modelist", the invalid-mode fallback, and
# without any display the fatal error. The first start runs on the defaults,
# building every program; each start is watched for progress and says what
# it waited for; the fatal starts end at once (KORVESSA_ERROR_BOX_SECONDS=0).
source "$(dirname "$0")/lib.bash"

start_xvfb 1280x1024x24
display=$DISPLAY

h="$WORK/h"
# run WHAT OUT ARGS...: one start of the client.
run() {
    local what=$1 out=$2
    shift 2
    run_watched "$what" "$out" env DISPLAY="$display" "$KORVESSA" -homepath "$h" \
        -set common.breakpad.enabled 0 -set logs.suppression.enabled 0 "$@"
}
run "the first window start" "$WORK/out" -set r_mode 3 -set r_fullscreen 0 +gfxinfo +modelist +quit ||
    { cat "$WORK/out" >&2; fail "window start exit status"; }
for line in 'SDL using driver "x11"' "...setting mode 3:" " 640 480" \
    "Using 24 Color bits, 24 depth, 8 stencil display." "Using enhanced (GL3) Renderer in GL 3.x mode..." \
    "GL_RENDERER: llvmpipe" "Detected graphics driver class 'OpenGL 3+'" "...using GL_ARB_framebuffer_object" \
    "Mode 0 :  320x240" "Mode 19: 2560x1600 (16:10)"; do
    expect_in "$WORK/out" "$line"
done
# gfxinfo runs once at start and once as the command: the driver with its version.
version=$(grep -m1 '^GL_VERSION: ' "$WORK/out") || { cat "$WORK/out" >&2; fail "no GL_VERSION line"; }
[ "$(grep -cF -- "$version" "$WORK/out")" -ge 2 ] || fail "gfxinfo did not run as a command"
[ "$(grep -c '^GL_VENDOR: ' "$WORK/out")" -ge 2 ] || fail "no GL_VENDOR from gfxinfo"
[ "$(grep -c '^Mode [0-9 ]*: ' "$WORK/out")" = 20 ] || fail "modelist did not print 20 modes"
if grep -q "OpenGL error" "$WORK/out"; then cat "$WORK/out" >&2; fail "a GL error was reported"; fi
# The GLSL programs are built at start and their binaries kept under the home path.
expect_in "$WORK/out" "glsl shaders took "
[ -s "$h/glsl/generic/generic_0.bin" ] || fail "no program binary in the home path"

# An invalid mode falls back on mode 3 and leaves r_mode as it was.
run "the invalid-mode start" "$WORK/bad" "${LAZY[@]}" -set r_mode 25 -set r_fullscreen 0 +"echo mode \$r_mode\$" +quit ||
    { cat "$WORK/bad" >&2; fail "bad mode exit status"; }
expect_in "$WORK/bad" " invalid mode"
expect_in "$WORK/bad" "Setting r_mode 25 failed, falling back on r_mode 3"
expect_in "$WORK/bad" " 640 480"
expect_in "$WORK/bad" "mode 25"

# With the render thread the start and the shutdown are the same to the user.
run "the render-thread start" "$WORK/smp" "${LAZY[@]}" -set r_mode 3 -set r_fullscreen 0 -set r_smp 1 +quit ||
    { cat "$WORK/smp" >&2; fail "r_smp exit status"; }
expect_in "$WORK/smp" "You enable r_smp at your own risk!"
expect_in "$WORK/smp" "Render thread starting"
expect_in "$WORK/smp" "Render thread terminating"

# No context in any attempt is a clear fatal error.
if run "the start without any context to fail" "$WORK/fatal" -set r_glMajorVersion 9 -set r_fullscreen 0 +quit; then
    cat "$WORK/fatal" >&2
    fail "a start without any context did not fail"
fi
expect_in "$WORK/fatal" "SDL_GL_CreateContext failed: "
expect_in "$WORK/fatal" "GLW_StartOpenGL() - could not load OpenGL subsystem: Missing GL version"
[ "$(grep -c "SDL_GL_CreateContext failed" "$WORK/fatal")" = 4 ] || { cat "$WORK/fatal" >&2; fail "not four attempts"; }
# With multisampling asked for, the search runs once more without it.
run "the multisampled start without any context to fail" "$WORK/multi" -set r_glMajorVersion 9 \
    -set r_fullscreen 0 -set r_ext_multisample 4 +quit && fail "a multisampled start without any context did not fail"
[ "$(grep -c "SDL_GL_CreateContext failed" "$WORK/multi")" = 8 ] || { cat "$WORK/multi" >&2; fail "no second search"; }

# Without any display SDL falls back on a driver that shows nothing, which
# counts as no video: the mode and its fallback fail, then the fatal error.
run_watched "the start without a display" "$WORK/none" env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
    "$KORVESSA" "${LAZY[@]}" -homepath "$h" -set common.breakpad.enabled 0 +"echo still running" +quit
status=$?
[ $status = 1 ] || { cat "$WORK/none" >&2; fail "a start without a display ended with status $status"; }
[ "$(grep -c 'video driver: there is no display' "$WORK/none")" = 2 ] || { cat "$WORK/none" >&2; fail "not two tries"; }
expect_in "$WORK/none" "Setting r_mode -2 failed, falling back on r_mode 3"
expect_in "$WORK/none" "Warn: Couldn't load a renderer"
if grep -qx "still running " "$WORK/none"; then fail "the commands ran without a renderer"; fi
echo ok
