#!/usr/bin/env bash
# splash_fade.sh PROGRAM_FOLDER [OUT_DIR]: starts the desktop program under Xvfb with openbox,
# records the splash's _NET_WM_WINDOW_OPACITY over time (OUT_DIR/splash-opacity.txt: seconds
# since start, opacity 0..1) and takes screenshots: the splash mid-fade, and the start-up
# message of a copy of the folder without its index. Fails unless the opacity rose through
# intermediate values. Uses xcompmgr when it is there. Needs Xvfb, openbox, xprop, xdotool and ImageMagick's import; exits 77
# (skipped) without them.
set -u
folder=$(cd "${1:?usage: splash_fade.sh PROGRAM_FOLDER [OUT_DIR]}" && pwd)
out=${2:-.}
mkdir -p "$out"
out=$(cd "$out" && pwd)
for tool in Xvfb openbox xprop xdotool import stdbuf; do
    command -v "$tool" >/dev/null || { echo "splash_fade: $tool not found, skipped"; exit 77; }
done

. "$(dirname "$0")/xsession.sh"
# A compositor draws the opacity, so the mid-fade screenshot shows it (optional).
StartXSession splash_fade compositor

# The first window of the program that is mapped: the splash.
FirstWindow() {
    local wid
    for _ in $(seq 500); do
        wid=$(xdotool search --onlyvisible --classname 'pavrenta' 2>/dev/null | head -1)
        [ -n "$wid" ] && { echo "$wid"; return 0; }
        sleep 0.01
    done
    return 1
}

# Each copy gets a folder of its own (the lock is per folder), so two runs never meet.
cp -r "$folder" "$work/library"
start=$(date +%s.%N)
"$work/library/pavrenta.filter" >/dev/null 2>&1 &
program=$!
pids+=($program)
wid=$(FirstWindow) || { echo "splash_fade: no window appeared"; exit 1; }
stdbuf -oL xprop -id "$wid" -spy _NET_WM_WINDOW_OPACITY 2>/dev/null |
    while read -r line; do
        value=${line##* = }
        [[ $value =~ ^[0-9]+$ ]] || continue
        awk -v t="$(date +%s.%N)" -v s="$start" -v v="$value" \
            'BEGIN { printf "%.3f %.3f\n", t - s, v / 4294967295 }'
    done >"$out/splash-opacity.txt" &
pids+=($!)
sleep 1.0
import -window root "$out/splash-mid-fade.png"
sleep 2.5
kill "$program" 2>/dev/null

# The message of a start without an index comes in front of everything.
cp -r "$folder" "$work/broken"
rm -f "$work/broken/pavrenta.filter.ttx"
"$work/broken/pavrenta.filter" >/dev/null 2>&1 &
pids+=($!)
sleep 2.0
import -window root "$out/missing-index-message.png"

steps=$(awk '$2 > 0.02 && $2 < 0.98' "$out/splash-opacity.txt" | sort -u | wc -l)
last=$(tail -1 "$out/splash-opacity.txt" | awk '{print $2}')
echo "splash_fade: $steps intermediate opacity values, last $last (log: $out/splash-opacity.txt)"
[ "$steps" -ge 10 ] && awk -v l="$last" 'BEGIN { exit !(l > 0.99) }'
