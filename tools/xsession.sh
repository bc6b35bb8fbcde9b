# xsession.sh: sourced by the scripts that look at the real windows. StartXSession NAME
# [compositor] makes $work (removed at exit), starts Xvfb on a free display, then openbox and,
# when asked for and installed, xcompmgr. Every process whose id is added to pids is ended at
# exit.
XSessionCleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}

StartXSession() {
    work=$(mktemp -d)
    pids=()
    trap XSessionCleanup EXIT
    # A display of our own: Xvfb picks a free number and writes it to the pipe.
    exec 3<> <(:)
    Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    read -r -t 10 display <&3 || { echo "$1: Xvfb did not start"; exit 1; }
    export DISPLAY=:$display
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
    openbox >/dev/null 2>&1 &
    pids+=($!)
    if [ "${2:-}" = compositor ] && command -v xcompmgr >/dev/null; then
        xcompmgr >/dev/null 2>&1 &
        pids+=($!)
    fi
    sleep 0.5
}
