# Sourced by the scripts: environment shared by builds, tests and the demo.

# Chromium's sandbox refuses to run as root; a normal user keeps it.
if [ "$(id -u)" -eq 0 ]; then
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi
# No GPU and no background traffic in headless runs.
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu --disable-background-networking}"

# TRV_JOBS caps build and test parallelism (several builds sharing one machine).
trv_jobs() {
    local n
    n=${TRV_JOBS:-$(nproc 2>/dev/null || echo 2)}
    echo $(( n > 8 ? 8 : n ))
}
