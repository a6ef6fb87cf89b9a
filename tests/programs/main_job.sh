# The README's run command without a usable display: scripts/run.sh starts
# an Xvfb server of its own, plays our map with both test modules over
# loopback (network off), takes a screenshot once the client is in the game,
# quits and says where the screenshot is. The client goes active, draws
# frames on the GL renderer, and the screenshot shows the map as the player
# at the first spawn point sees it: every wall and floor pixel is the map's
# lightmap texel there times the grey-brown stone, the bump on the floor its
# tiles under its own lightmap, which spans it.
source "$(dirname "$0")/lib.bash"

command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 77; }
command -v glxinfo >/dev/null || { echo "glxinfo is not installed"; exit 77; }
RUN="$(cd "$(dirname "$0")/../.." && pwd)/scripts/run.sh"

# A display that does not answer counts as none.
out="$WORK/out"
DISPLAY=:65000 KORVESSA=$KORVESSA KORVESSA_SECONDS=2 timeout 240 bash "$RUN" >"$out" 2>&1 ||
    { cat "$out" >&2; fail "the run command failed"; }
expect_in "$out" "run.sh: no usable display; playing on Xvfb :"
expect_in "$out" "GL_RENDERER: llvmpipe"
if grep -q "null renderer" "$out"; then cat "$out" >&2; fail "the client fell back on the null renderer"; fi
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
import struct, sys, zlib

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

# The map generator's inputs: the room's inside is [-256, 256]^3; the first
# spawn point is (-160, -96, -232), where the test game's player stands a
# sixteenth of a unit above the floor, and the camera sits at its eyes (26
# units up) looking along +x with a horizontal field of 90 degrees.
EYE = (-160.0, -96.0, -232.0 + 0.0625 + 26)
ROOM = 256.0
# The inner faces: axis, side, and the axes their lightmap s and t follow
# (corner plus edge vectors of each quad face).
FACES = {
    ('z', -1): ('floor', 0, 1), ('z', 1): ('ceiling', 1, 0),
    ('x', -1): ('back wall', 1, 2), ('x', 1): ('far wall', 2, 1),
    ('y', -1): ('right wall', 2, 0), ('y', 1): ('left wall', 0, 2),
}

def lightmap(s, t):
    # Texel (x, y) of the 128 x 128 lightmap is (x, y, 32); the overbright
    # shift of 2 multiplies by 4, and a colour over 255 is scaled back.
    c = [min(127.0, s * 128) * 4, min(127.0, t * 128) * 4, 32 * 4.0]
    top = max(c)
    return [v * 255 / top for v in c] if top > 255 else c

def hit(px, py):
    d = (1.0, (640 - (px + 0.5)) / 640, (360 - (py + 0.5)) / 640)
    best = None
    for k, axis in enumerate('xyz'):
        if abs(d[k]) < 1e-9:
            continue
        side = 1 if d[k] > 0 else -1
        t = (side * ROOM - EYE[k]) / d[k]
        if best is None or t < best[0]:
            best = (t, axis, side)
    t, axis, side = best
    return [EYE[k] + t * d[k] for k in range(3)], FACES[(axis, side)]

def in_box(p, lo, hi):
    return all(lo[k] <= p[k] <= hi[k] for k in range(3))

def crosses(p, lo, hi):
    # Whether the segment from the eye to p passes through the box.
    t0, t1 = 0.0, 1.0
    for k in range(3):
        d = p[k] - EYE[k]
        if abs(d) < 1e-9:
            if not lo[k] <= EYE[k] <= hi[k]:
                return False
            continue
        a, b = (lo[k] - EYE[k]) / d, (hi[k] - EYE[k]) / d
        t0, t1 = max(t0, min(a, b)), min(t1, max(a, b))
    return t0 <= t1

counts, bad, bump = {}, [], []
for py in range(4, H, 12):
    for px in range(4, W, 12):
        if py < 28 and px < 260:
            continue  # the module's line of text
        if abs(px - 640) < 24 and abs(py - 360) < 24:
            continue  # the crosshair
        p, (name, sa, ta) = hit(px, py)
        if crosses(p, (-72, -72, -256), (72, 72, -236)):
            # The bump sits inside the box; its lightmap spans it, 0 to 1
            # over its 128 x 128 units.
            if in_box(p, (-40, -40, -256), (40, 40, -250)) and py > 400:
                bump.append(pixel(px, py))
            continue
        s, t = (p[sa] + ROOM) / (2 * ROOM), (p[ta] + ROOM) / (2 * ROOM)
        if not (0.03 < s < 0.97 and 0.03 < t < 0.97):
            continue  # the blurred joins of two faces
        lm = lightmap(s, t)
        got = pixel(px, py)
        # The stone's diffuse texel is (h + 10, h, h - 15); the h that fits best.
        offsets = (10, 0, -15)
        num = sum(lm[c] / 255 * (got[c] - lm[c] / 255 * offsets[c]) for c in range(3))
        den = sum((lm[c] / 255) ** 2 for c in range(3))
        h = num / den
        want = [lm[c] / 255 * (h + offsets[c]) for c in range(3)]
        err = max(abs(got[c] - want[c]) for c in range(3))
        counts[name] = counts.get(name, 0) + 1
        if not (40 <= h <= 200) or err > 14:
            bad.append((px, py, name, got, [round(v) for v in want], round(h)))

total = sum(counts.values())
print('checked', total, 'pixels:', counts, 'off:', len(bad), 'bump pixels:', len(bump))
for b in bad[:20]:
    print('  off at', b)
for name in ('floor', 'far wall', 'left wall', 'right wall'):
    if counts.get(name, 0) < 100:
        sys.exit('too few pixels of the %s' % name)
if len(bad) > total // 50:
    sys.exit('%d of %d pixels are not the lightmap times the stone' % (len(bad), total))
# Texels (x, y, 32) light the bump: red and green change across it and the
# green of its far half passes the blue; not the one corner texel (0, 0, 32).
if len(bump) < 20:
    sys.exit('the bump on the floor was not seen')
reds, greens = [c[0] for c in bump], [c[1] for c in bump]
if max(reds) - min(reds) < 30 or max(greens) - min(greens) < 30:
    sys.exit('the bump is one flat colour: %s' % bump[:5])
if not any(c[1] > c[2] + 20 for c in bump):
    sys.exit('the bump is not lit by its lightmap: %s' % sorted(bump)[::10])
EOF
python3 "$WORK/check.py" "$shot" || fail "the screenshot does not show the map"
echo ok
