# The README's run command without a usable display: scripts/run.sh starts
# an Xvfb server of its own, plays our map with both test modules over
# loopback (network off), takes a screenshot once the client is in the game,
# quits and says where the screenshot is. The client goes active, draws
# frames on the GL renderer, and the screenshot shows the map as the player
# at the first spawn point sees it: the floor lit by the map's lights as the
# map generator computed it, and the module's line of text readable. A map
# of one's own, made and zipped by the tools, plays the same way.
source "$(dirname "$0")/lib.bash"

command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 77; }
command -v glxinfo >/dev/null || { echo "glxinfo is not installed"; exit 77; }
RUN="$(cd "$(dirname "$0")/../.." && pwd)/scripts/run.sh"

# A display that does not answer counts as none.
out="$WORK/out"
run_watched "the run command's game" "$out" env DISPLAY=:65000 KORVESSA="$KORVESSA" KORVESSA_SECONDS=2 bash "$RUN" ||
    { cat "$out" >&2; fail "the run command failed"; }
expect_in "$out" "run.sh: no usable display; playing on Xvfb :"
expect_in "$out" "GL_RENDERER: llvmpipe"
# Every picture, model and sound the game asks for is in the packages.
if grep -qiE "couldn't find|could not find|not found\." "$out"; then
    grep -iE "couldn't find|could not find|not found\." "$out" >&2
    fail "something the game asks for is missing"
fi
# "activeAction" runs only when the first snapshot puts the client in the game.
expect_in "$out" "Client active: the screenshot follows in 2000 ms"
grep -qE "^cgame: frames [1-9][0-9]* " "$out" || { cat "$out" >&2; fail "the client's module drew no frame"; }
shot=$(sed -n 's/^Screenshot: //p' "$out")
case "$shot" in
    "$HOME"/.local/share/korvessa/screenshots/korvessa_*.png) ;;
    *) cat "$out" >&2; fail "no absolute screenshot path in the home directory: '$shot'" ;;
esac
[ -s "$shot" ] || fail "the screenshot $shot is missing"
# Xvfb is gone with the run command.
xvfb=$(sed -n 's/^run.sh: no usable display; playing on Xvfb :[0-9]* (process \([0-9]*\)).*/\1/p' "$out")
[ -n "$xvfb" ] || fail "no Xvfb process named"
if kill -0 "$xvfb" 2>/dev/null; then fail "Xvfb outlived the run"; fi

cat >"$WORK/check.py" <<'EOF'
import math, struct, sys, zlib

def read_png(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        sys.exit('not a PNG file')
    pos, idat = 8, b''
    while pos + 8 <= len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b'IHDR':
            w, h, depth, ctype, _, _, interlace = struct.unpack('>IIBBBBB', body)
            if depth != 8 or ctype not in (2, 6) or interlace:
                sys.exit('unexpected PNG format')
            bpp = 3 if ctype == 2 else 4
        elif kind == b'IDAT':
            idat += body
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(h):
        f, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return w, h, lambda x, y: tuple(rows[y][x * bpp:x * bpp + 3])

W, H, pixel = read_png(sys.argv[1])
if (W, H) != (1280, 720):
    sys.exit('screenshot is %dx%d, not the window 1280x720' % (W, H))

# The map generator's inputs: the first spawn point is (-224, -192, -232)
# facing 40 degrees (towards the doorway), where the test game's player
# stands a sixteenth of a unit above the floor, and the camera sits at its
# eyes (26 units up) looking along that yaw with a horizontal field of 90
# degrees; the west light at (-160, 0, -96) of intensity 300; a light's
# texel is 20 + intensity x 18000 x N.L / d^2, stored as a quarter rounded.
# The floor is at z = -256.
EYE = (-224.0, -192.0, -232.0 + 0.0625 + 26)
YAW = math.radians(40)
LIGHT = (-160.0, 0.0, -96.0)
FLOOR = -256.0

def floor_light(x, y):
    to = (LIGHT[0] - x, LIGHT[1] - y, LIGHT[2] - FLOOR)
    d = math.sqrt(sum(v * v for v in to))
    texel = 20 + 300 * 18000 * (to[2] / d) / (d * d)
    return 4 * round(texel / 4)

def brightness(x, y, z):
    dx, dy = x - EYE[0], y - EYE[1]
    ahead = dx * math.cos(YAW) + dy * math.sin(YAW)
    left = -dx * math.sin(YAW) + dy * math.cos(YAW)
    px = int(math.floor(640 - left / ahead * 640))
    py = int(math.floor(360 - (z - EYE[2]) / ahead * 640))
    values = [sum(pixel(px + dx, py + dy)) for dx in range(-3, 4) for dy in range(-3, 4)]
    return sum(values) / len(values)

# Two floor tile centres of the same shade (32-unit tiles in a checker) in
# front of the dividing wall, which hides the east light from both: the one
# nearer the west light is brighter than the other by the formula's ratio.
near, far = (-16.0, -80.0), (-16.0, -144.0)
want = floor_light(*near) / floor_light(*far)
got_near, got_far = brightness(near[0], near[1], FLOOR), brightness(far[0], far[1], FLOOR)
print('floor near %.1f far %.1f ratio %.3f, the formula gives %.3f' % (got_near, got_far, got_near / max(got_far, 1), want))
if got_far <= 0 or abs(got_near / got_far - want) > 0.06 * want:
    sys.exit('the floor is not lit as the map generator computed it')

# The module's line of text at the top left: white glyphs on a dark band.
# The sheet's cells are drawn smaller across than down; with anisotropic
# filtering capped on the software driver the glyphs come out softer, their
# cores light grey rather than white.
bright = dark = 0
for py in range(8, 28):
    for px in range(8, 250):
        v = sum(pixel(px, py))
        bright += v > 450
        dark += v < 120
area = 20 * 242
print('text line: %d bright, %d dark of %d pixels' % (bright, dark, area))
if not (area // 50 < bright < area // 2 and dark > area // 4):
    sys.exit('the line of text is not white glyphs on a dark band')
EOF
python3 "$WORK/check.py" "$shot" || fail "the screenshot does not show the map"

# With commands it runs korvessa with them, on an Xvfb server of its own too;
# with our native client module no warning but those of a first start (no
# console history yet) and of the empty LAN multicast group comes before the
# echo.
run_watched "the run command with commands" "$WORK/commands" env -u DISPLAY KORVESSA="$KORVESSA" bash "$RUN" \
    -set vm.cgame.type 3 +"echo hi" +quit || { cat "$WORK/commands" >&2; fail "the run command with commands failed"; }
expect_in "$WORK/commands" "run.sh: no usable display; korvessa runs on Xvfb :"
grep -qx "hi " "$WORK/commands" || { cat "$WORK/commands" >&2; fail "no echo"; }
if sed '/^hi $/q' "$WORK/commands" | grep -E "^Warn: |^error: " | grep -v "Couldn't read conhistory\|Incorrect multicast address given"; then
    fail "a warning came before the echo"
fi

# The README's worked example: a new map from the map generator, zipped into
# a package in the home directory, played by name.
pkg="$HOME/.local/share/korvessa/pkg"
mkdir -p "$pkg/map-yard_0.1.dpkdir/scripts"
"$BUILD/src/orvane_mapgen" "$pkg/map-yard_0.1.dpkdir" yard info_player_start "-200 -200 -232" 45 ||
    fail "the map generator failed"
cp "$(dirname "$0")/../../src/tools/mapgen/plaza.shader" "$pkg/map-yard_0.1.dpkdir/scripts/yard.shader"
"$BUILD/orvane_pakzip" "$pkg/map-yard_0.1.dpkdir" "$pkg/map-yard_0.1.dpk" || fail "the package zipper failed"
rm -r "$pkg/map-yard_0.1.dpkdir"
out="$WORK/out-yard"
run_watched "the run command's game on the new map" "$out" env DISPLAY=:65000 KORVESSA="$KORVESSA" KORVESSA_SECONDS=2 \
    KORVESSA_MAP=yard bash "$RUN" ||
    { cat "$out" >&2; fail "the run command failed on the new map"; }
expect_in "$out" "Loading pak '$pkg/map-yard_0.1.dpk'"
expect_in "$out" "Map: yard"
expect_in "$out" "Client active: the screenshot follows in 2000 ms"
shot=$(sed -n 's/^Screenshot: //p' "$out")
[ -s "$shot" ] || { cat "$out" >&2; fail "no screenshot of the new map"; }
echo ok
