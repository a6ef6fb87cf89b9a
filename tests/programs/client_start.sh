# The client's start in its order, the key file across starts, the hunk
# size and its statistics, and the -connect URI.
source "$(dirname "$0")/lib.bash"

first=

h="$WORK/h"
"$KORVESSA" "${LAZY[@]}" -homepath "$h" +meminfo +quit >"$WORK/out" 2>&1 || { cat "$WORK/out" >&2; fail "first start exit status"; }

# line_of FILE TEXT: the number of the first line holding TEXT.
line_of() {
    local n
    n=$(grep -nF -- "$2" "$1" | head -1 | cut -d: -f1)
    [ -n "$n" ] || { cat "$1" >&2; fail "no '$2' in the output"; }
    echo "$n"
}
previous=0
for text in "----- Client Initialization -----" "Loading RSA keys from pubkey" \
    "Orvane RSA public-key file not found, regenerating" "Regenerating RSA keypair; writing to pubkey" \
    "Orvane RSA keys generated" "----- Client Initialization Complete -----" "Loaded GeoIP data: " \
    "--- Common Initialization Complete ---" "total hunk"; do
    n=$(line_of "$WORK/out" "$text")
    [ "$n" -gt "$previous" ] || { cat "$WORK/out" >&2; fail "'$text' out of order"; }
    previous=$n
done
# A pipe shows no colours: their codes are gone. The log file holds each
# line as it was logged, codes included.
if grep -qF "^2Orvane RSA" "$WORK/out" || grep -qF "Loaded GeoIP data: ^" "$WORK/out"; then
    cat "$WORK/out" >&2
    fail "colour codes in the output"
fi
grep -qxF "^2Orvane RSA public-key file not found, regenerating" "$h/orvane.log" ||
    { cat "$h/orvane.log" >&2; fail "the log file's line is not the one logged"; }

# The key file: owner-only, and read back unchanged by the next start.
[ -f "$h/pubkey" ] || fail "no pubkey file"
[ "$(stat -c %a "$h/pubkey")" = 600 ] || fail "pubkey mode $(stat -c %a "$h/pubkey")"
[ ! -e "$h/pubkey.tmp" ] || fail "temporary key file left behind"
head -c 20 "$h/pubkey" | grep -q "private-key" || fail "pubkey is not a key pair S-expression"
cp "$h/pubkey" "$WORK/key1"
"$KORVESSA" "${LAZY[@]}" -homepath "$h" +quit >"$WORK/again" 2>&1 || fail "second start exit status"
expect_in "$WORK/again" "Orvane RSA public-key found."
if grep -qF "regenerating" "$WORK/again"; then fail "a valid key was regenerated"; fi
cmp -s "$h/pubkey" "$WORK/key1" || fail "the key changed between starts"

# An unparsable key file is kept aside and replaced; an empty one counts as missing.
printf 'not a key' >"$h/pubkey"
"$KORVESSA" "${LAZY[@]}" -homepath "$h" +quit >"$WORK/bad" 2>&1 || fail "bad key start exit status"
expect_in "$WORK/bad" "Invalid RSA keypair in file, regenerating"
[ "$(cat "$h/pubkey.bad")" = "not a key" ] || fail "the unparsable key file was not kept"
cmp -s "$h/pubkey" "$WORK/key1" && fail "the unparsable key was not replaced"
: >"$h/pubkey"
"$KORVESSA" "${LAZY[@]}" -homepath "$h" +quit >"$WORK/empty" 2>&1 || fail "empty key start exit status"
expect_in "$WORK/empty" "Orvane RSA public-key file not found, regenerating"

# The hunk: default 512 MB, small values raised to 256 MB, others taken as given.
expect_in "$WORK/out" "536870912 bytes (512.00 MB) total hunk"
# The renderer holds some of it; nothing holds temporary memory between frames.
for line in "low permanent" "low tempHighwater" "high permanent" "high tempHighwater" "total hunk in use" \
    "unused highwater"; do
    grep -qE "^ +[0-9]+ bytes \( *[0-9]+\.[0-9]{2} MB\) $line\$" "$WORK/out" ||
        { cat "$WORK/out" >&2; fail "no meminfo line '$line'"; }
done
if grep -q "low temp$\|high temp$" "$WORK/out"; then fail "meminfo printed temp lines while nothing held any"; fi
"$KORVESSA" "${LAZY[@]}" -homepath "$h" -set com_hunkMegs 100 +meminfo +quit >"$WORK/small" 2>&1 || fail "small hunk start"
expect_in "$WORK/small" "Minimum com_hunkMegs is 256, allocating 256MB."
expect_in "$WORK/small" "268435456 bytes (256.00 MB) total hunk"
"$KORVESSA" "${LAZY[@]}" -homepath "$h" -set com_hunkMegs 1024 +meminfo +quit >"$WORK/big" 2>&1 || fail "1024 MB hunk start"
expect_in "$WORK/big" "1073741824 bytes (1024.00 MB) total hunk"
if grep -q "Minimum com_hunkMegs" "$WORK/big"; then fail "minimum notice for 1024"; fi

# The cvar lists are registered with their defaults and flags.
# probe NAME...: runs one start that echoes the cvars' values after "probe".
probe() {
    local text="echo probe" name
    for name in "$@"; do text+=" \$$name\$"; done
    "$KORVESSA" "${LAZY[@]}" -homepath "$h" "${extra[@]}" +"set probe \"$text\"" +"vstr probe" +quit 2>&1 | grep '^probe '
}
extra=()
[ "$(probe protocol sv_fps sv_maxclients name cl_maxpackets con_height)" = "probe 86 40 20 UnnamedPlayer 125 55 " ] ||
    fail "cvar defaults: $(probe protocol sv_fps sv_maxclients name cl_maxpackets con_height)"

# Translations find their catalogues in the home directory through the file
# calls; an unknown language falls back to English.
mkdir -p "$h/translation/client"
printf 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\nmsgid "hello"\nmsgstr "hallo"\n' \
    >"$h/translation/client/de.po"
extra=(-set language de)
[ "$(probe trans_encodings trans_languages language)" = 'probe "de" "German" de ' ] ||
    fail "translations: $(probe trans_encodings trans_languages language)"
extra=(-set language xx)
[ "$(probe language)" = "probe en " ] || fail "unknown language: $(probe language)"

# A -connect URI runs as a "connect" command once the client is up.
# (A name that cannot resolve: nothing leaves the machine.)
"$KORVESSA" "${LAZY[@]}" -homepath "$h" -connect "kor://no.such.host.invalid" >"$WORK/uri" 2>&1 &
first=$!
wait_for "$WORK/uri" "Bad server address"
"$KORVESSA" "${LAZY[@]}" -homepath "$h" +quit >/dev/null 2>&1 || fail "forwarding quit"
wait_exit "$first" "the -connect instance to run the forwarded quit" "$WORK/uri"
[ $STATUS -eq 0 ] || fail "the -connect instance exit status $STATUS"
echo ok
