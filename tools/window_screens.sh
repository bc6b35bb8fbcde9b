#!/usr/bin/env bash
# window_screens.sh PROGRAM_FOLDER [OUT_DIR]: starts the desktop program under Xvfb with
# openbox on a copy of the folder and takes screenshots as a user would see the windows: the
# main window with the keyboard focus on a button and on a "..." label, the folder chooser, the
# count while typing, the result window made larger with the look inside the first work's book,
# and the statistics at the end of a copy. Run by hand; needs Xvfb, openbox, xdotool
# and ImageMagick's import. Positions are the windows' own, at 96 dpi.
set -u
folder=$(cd "${1:?usage: window_screens.sh PROGRAM_FOLDER [OUT_DIR]}" && pwd)
out=${2:-.}
mkdir -p "$out"
out=$(cd "$out" && pwd)
for tool in Xvfb openbox xdotool import; do
    command -v "$tool" >/dev/null || { echo "window_screens: $tool not found"; exit 77; }
done

. "$(dirname "$0")/xsession.sh"
StartXSession window_screens

cp -r "$folder" "$work/library"
mkdir -p "$work/books"
printf '[Settings]\r\nDirSource=%s\r\nDirTarget=%s\r\nSourceFormat=%s\r\n' \
    "$work/library/mirror" "$work/books" '<01000>\<ID5>' >"$work/library/pavrenta.filter.user.ini"
"$work/library/pavrenta.filter" >/dev/null 2>&1 &
pids+=($!)

# The window whose title is $1, once it is mapped.
WindowTitled() {
    for _ in $(seq 300); do
        wid=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
        [ -n "$wid" ] && { echo "$wid"; return 0; }
        sleep 0.05
    done
    echo "window_screens: no window \"$1\"" >&2
    return 1
}
Click() {  # window x y (pixels inside the window)
    xdotool mousemove --window "$1" "$2" "$3" click 1
    sleep 0.6
}
Shot() {
    sleep 0.4
    import -window root "$out/$1.png"
    echo "$out/$1.png"
}

main=$(WindowTitled 'pavrenta.filter.*') || exit 1
sleep 0.5
xdotool windowactivate --sync "$main" 2>/dev/null
xdotool key --window "$main" Tab Tab
Shot main-focus-frame

# Tab on to the nationality's "..." label on the filter tab: the left column's enabled
# buttons, the six page buttons, the author's two fields and the first nationality field.
Click "$main" 92 280  # "Филтър"
xdotool key --window "$main" --delay 60 $(printf 'Tab %.0s' $(seq 13))
Shot main-picker-focus
Click "$main" 92 192  # "Директории"

Click "$main" 704 274  # "..." beside the target folder
WindowTitled 'Избор на директория' >/dev/null || exit 1
Shot folder-chooser
xdotool key Escape
sleep 0.5

Click "$main" 92 280  # the tab "Филтър"
Click "$main" 300 146  # the author field
# The first Cyrillic keys may be lost while xdotool maps them; warm up, then type.
xdotool type --delay 60 "Пе"
xdotool key ctrl+a BackSpace
sleep 0.3
xdotool type --delay 60 "Петров"
sleep 0.8              # the count comes a moment after the last key
Shot live-count
xdotool key ctrl+a BackSpace
sleep 0.5

Click "$main" 92 312  # "Прилагане на филтъра"
xdotool key Return   # the report of the filter run
sleep 0.5
Click "$main" 92 400  # "Отваряне на списъка"
result=$(WindowTitled 'Резултат от филтрирането') || exit 1
xdotool windowsize "$result" 1150 650
sleep 0.3
xdotool windowmove "$result" 60 60
Shot result-window-resized
Click "$result" 120 18  # the first line: its book beside the list
sleep 0.8
Shot result-book-pane
xdotool key Escape
sleep 0.5

Click "$main" 92 464  # "Копиране на файловете"
WindowTitled 'Статистика' >/dev/null || exit 1
Shot statistics
