# LAN discovery inside a network namespace of the test's own (nothing can
# leave it): the browser tool's "localservers" broadcasts to the four game
# ports twice, and the servers that answer are listed with their names.
# The answering servers are small fakes: the program's own server does not
# answer queries out of the box.
source "$(dirname "$0")/netns.bash"
source "$(dirname "$0")/lib.bash"

# The limited broadcast goes out on lo, the namespace's only link.
if ! ip link set lo up || ! ip route add 255.255.255.255 dev lo; then
    echo "skipped: the network namespace cannot be set up here (ip link / ip route refused)"
    exit 77
fi

cat >"$WORK/fake_server.py" <<'PY'
# Answers "getinfo" on one port and counts the broadcast ones, until the
# stop file exists (at most 60 seconds).
import os, socket, sys, time
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)  # Linux value
port, stop = int(sys.argv[1]), sys.argv[2]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
s.bind(("0.0.0.0", port))
s.settimeout(0.1)
print("ready", flush=True)
broadcast = 0
end = time.time() + 60
while time.time() < end and not os.path.exists(stop):
    try:
        data, ancillary, _, sender = s.recvmsg(2048, socket.CMSG_SPACE(12))
    except socket.timeout:
        continue
    for level, kind, value in ancillary:
        if level == socket.IPPROTO_IP and kind == IP_PKTINFO and value[8:12] == b"\xff\xff\xff\xff":
            broadcast += 1
    if data.startswith(b"\xff\xff\xff\xffgetinfo "):
        challenge = data[12:].decode(errors="replace")
        info = "\\challenge\\%s\\protocol\\86\\hostname\\lan-%d\\mapname\\plaza\\clients\\1\\gamename\\kor" % (challenge, port)
        s.sendto(b"\xff\xff\xff\xffinfoResponse\n" + info.encode(), sender)
print("broadcast getinfo: %d" % broadcast, flush=True)
PY

for p in 27960 27962; do
    python3 "$WORK/fake_server.py" "$p" "$WORK/stop" >"$WORK/server$p" 2>&1 &
done
wait_for "$WORK/server27960" "ready"
wait_for "$WORK/server27962" "ready"

run_watched "the LAN scan" "$WORK/client" "$BUILD/tests/tools/browser" -set net_enabled 9 -set net_ip 127.0.0.1 \
    -set net_port 0 "+localservers" -wait 2000 || { cat "$WORK/client" >&2; fail "the client failed"; }
expect_in "$WORK/client" "local: 127.0.0.1:27960 lan-27960 "
expect_in "$WORK/client" "local: 127.0.0.1:27962 lan-27962 "
[ "$(grep -c '^local: ' "$WORK/client")" = 2 ] || { cat "$WORK/client" >&2; fail "other servers listed"; }
touch "$WORK/stop"
wait_for "$WORK/server27960" "broadcast getinfo:"
wait_for "$WORK/server27962" "broadcast getinfo:"
# Two rounds over the four ports: each listening port hears two broadcasts.
expect_in "$WORK/server27960" "broadcast getinfo: 2"
expect_in "$WORK/server27962" "broadcast getinfo: 2"
echo ok
