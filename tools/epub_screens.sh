#!/usr/bin/env bash
# epub_screens.sh [BIN_DIR] [OUT_DIR]: converts a small made-up book (a title, an epigraph, a
# poem, a note) with pavrenta.filter-cli convert and takes screenshots of it in Foliate, an
# EPUB reader, under Xvfb with openbox: its first chapter (OUT_DIR/epub-foliate.png) and the
# note shown as a pop-up after a click on its reference (OUT_DIR/epub-foliate-note.png).
# BIN_DIR defaults to build/release/bin, OUT_DIR to docs. Run by hand; needs foliate
# (apt-get install foliate), Xvfb, openbox, xdotool, dbus-daemon, gsettings and ImageMagick's
# import; exits 77 (skipped) without them. The note reference is clicked where the book's first
# chapter puts it in a window of 720x860 at 96 dpi (NOTE_X, NOTE_Y move it).
set -u
bin=$(readlink -f "${1:-build/release/bin}")
out=${2:-docs}
mkdir -p "$out"
out=$(cd "$out" && pwd)
for tool in foliate Xvfb openbox xdotool dbus-daemon gsettings import; do
    command -v "$tool" >/dev/null || { echo "epub_screens: $tool not found, skipped"; exit 77; }
done

. "$(dirname "$0")/xsession.sh"
StartXSession epub_screens

cat >"$work/book.fb2" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">
<description><title-info><genre>prose_contemporary</genre>
<author><first-name>Велина</first-name><last-name>Досева</last-name></author>
<book-title>Песента на фара</book-title>
<annotation><p>Повест за един фар, едно момиче и една буря.</p></annotation>
<lang>bg</lang><sequence name="Крайбрежни повести" number="2"/></title-info>
<document-info><id>velina-doseva-pesenta-na-fara</id></document-info></description>
<body>
<title><p>Велина Досева</p><p>Песента на фара</p></title>
<section id="ch1"><title><p>Първа глава</p><p>Нощта на бурята</p></title>
<epigraph><p>Морето помни всичко, което брегът забравя.</p><text-author>Из една рибарска песен</text-author></epigraph>
<p>Когато Мара се качи за първи път по витата стълба, фенерджията<a l:href="#n1" type="note">[1]</a> вече беше запалил лампата. Вятърът блъскаше стъклата, а долу, под скалите, морето ревеше като стадо бикове.</p>
<p>— Не гледай надолу — каза старецът. — Гледай светлината. Тя е за тези, които още са в морето.</p>
<p>Мара кимна и се хвана за перилата. На най-горната площадка той ѝ подаде парцал и ѝ показа как се бърше стъклото, без да се докосва <emphasis>сърцето на лампата</emphasis>.</p>
<poem><title><p>Песента на пазача</p></title>
<stanza><v>Свети, фаре, над вълните,</v><v>свети в нощите без дъно,</v><v>нека лодките сърдити</v><v>да намерят пак пристана.</v></stanza>
<stanza><v>Аз ще бдя, докато съмне,</v><v>и ще паля огъня ти —</v><v>който в тъмното потъне,</v><v>ще го върне светлината.</v></stanza>
<text-author>Стефан Марев</text-author></poem>
<p>Тази нощ тя не заспа. До сутринта броеше светлините на корабите, които минаваха далече на хоризонта, и за всяка от тях си мислеше по едно име.</p>
<empty-line/>
<p>На сутринта бурята беше отминала. По пясъка лежаха водорасли, парчета дърво и една стара котва, която никой не помнеше откъде е дошла.</p>
</section>
<section id="ch2"><title><p>Втора глава</p><p>Котвата</p></title>
<p>Котвата остана на брега цяла седмица. Децата от селото идваха да я гледат, а старите рибари поклащаха глави и казваха, че е от кораба „Света Богородица“, потънал преди петдесет години.</p>
</section>
</body>
<body name="notes"><title><p>Бележки</p></title>
<section id="n1"><title><p>1</p></title><p>Фенерджия — пазач на фар. Старата дума още се пази в крайбрежните села.</p></section>
</body>
</FictionBook>
EOF
"$bin/pavrenta.filter-cli" convert "$work/book.fb2" "$work/book.epub" || exit 1

# A fresh home, so that Foliate opens the book at its start and in its default look, and a
# session bus of our own that starts no services (no portals, no accessibility bus that would
# outlive the script).
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local"
export XDG_CACHE_HOME="$work/home/.cache" NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 GSETTINGS_BACKEND=keyfile
mkdir -p "$HOME"
gsettings set com.github.johnfactotum.Foliate.window-state width 720
gsettings set com.github.johnfactotum.Foliate.window-state height 860
printf '<busconfig><type>session</type><listen>unix:dir=%s</listen>%s</busconfig>\n' "$work" \
    '<policy context="default"><allow send_destination="*"/><allow own="*"/></policy>' \
    >"$work/bus.conf"
bus=$(dbus-daemon --config-file="$work/bus.conf" --fork --print-address=1 --print-pid=1 |
    paste -s -d' ')
export DBUS_SESSION_BUS_ADDRESS=${bus% *}
pids+=("${bus##* }")
foliate "$work/book.epub" >"$work/foliate.log" 2>&1 &
pids+=($!)
wid=
for _ in $(seq 900); do
    wid=$(xdotool search --onlyvisible --name 'Песента на фара' 2>/dev/null | head -1)
    [ -n "$wid" ] && break
    sleep 0.1
done
[ -n "$wid" ] || { echo "epub_screens: no window of Foliate"; cat "$work/foliate.log"; exit 1; }
xdotool windowmove "$wid" 0 0
xdotool windowactivate --sync "$wid" 2>/dev/null
# The page once it stays the same for two looks a second apart (the spinner shown while the
# book is laid out never does).
Settled() {
    local last= now
    for _ in $(seq 30); do
        sleep 1
        now=$(import -window "$wid" png:- | md5sum)
        [ "$now" = "$last" ] && return 0
        last=$now
    done
    echo "epub_screens: the page did not settle" >&2
}
Shot() {
    Settled
    import -window "$wid" "$out/$1.png"
    echo "$out/$1.png"
}
Settled
# The first chapter: past the title page.
for _ in $(seq "${PAGES:-1}"); do
    xdotool key --window "$wid" Right
    sleep 0.5
done
Shot epub-foliate
xdotool mousemove --window "$wid" "${NOTE_X:-676}" "${NOTE_Y:-334}" click 1
Shot epub-foliate-note
