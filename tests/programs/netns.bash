# Sourced first by the tests that open the network: runs the test again in a
# network namespace of its own, so that nothing it sends can leave the
# machine, or skips it (status 77) where no namespace is permitted.
if [ "${ORVANE_TEST_NETNS:-}" != 1 ]; then
    for way in "unshare -n" "unshare -rn"; do
        if $way true 2>/dev/null; then
            exec env ORVANE_TEST_NETNS=1 $way bash "$0" "$@"
        fi
    done
    echo "skipped: this machine does not permit a network namespace (unshare -n)"
    exit 77
fi
