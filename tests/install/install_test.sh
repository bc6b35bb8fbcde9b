#!/usr/bin/env bash
# install_test.sh CASE BUILD_DIR SOURCE_DIR: the program as a user gets it, from the install
# rules (cmake --install into a temporary prefix) or from the Debian package (dpkg -x into a
# temporary root), run with a temporary HOME.
#   files      what is installed, the desktop entry and metainfo validated, man pages,
#              --version, the shell completion typed into an interactive bash on a terminal
#   first-use  the per-user data folder: created and seeded, export files, rebuild, count, copy;
#              the environment variable and the portable layout
#   deb        the package: contents, dependencies, and the first use from its unpacked root
#   libraries  what the programs load at start: the libraries opened at first use are not
#              linked, and the command-line program loads only the C and C++ runtime
set -euo pipefail
case_name=$1 build=$(realpath "$2") source=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_DOCUMENTS_DIR PAVRENTA_FILTER_DIR
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
app_id=example.pavrenta.Filter
gui=no
[ -x "$build/bin/pavrenta.filter" ] && gui=yes

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# expect_in TEXT NEEDLE: the text holds the needle.
expect_in() {
    case $1 in *"$2"*) ;; *) fail "expected «$2» in: $1" ;; esac
}

install_prefix() {
    cmake --install "$build" --prefix "$1" > "$work/install.log" || {
        cat "$work/install.log" >&2
        fail "cmake --install"
    }
}

# The build's own program over a portable copy of the sample library: the answers to compare
# with.
reference() {
    if [ ! -d "$work/reference" ]; then
        mkdir -p "$work/reference"
        cp "$source"/data/sample/*.csv "$source/data/pavrenta.filter.ini" "$work/reference/"
        "$build/bin/pavrenta.filter-cli" --dir "$work/reference" rebuild > /dev/null
    fi
    "$build/bin/pavrenta.filter-cli" --dir "$work/reference" "$@"
}

# first_use BIN SHIPPED_INI: the steps of a first start with an empty HOME.
first_use() {
    local bin=$1 shipped=$2 cli=$1/pavrenta.filter-cli
    export HOME=$work/home-$RANDOM
    mkdir -p "$HOME"
    local data=$HOME/.local/share/pavrenta.filter

    # --help names the folder it would use, and makes nothing.
    expect_in "$("$cli" --help)" "Папка на програмата: $data"
    [ ! -e "$data" ] || fail "--help created $data"

    # A first count: no index. The data folder is made with the shipped main INI file, and the
    # message says where the export files go and how to rebuild.
    local status=0
    "$cli" count > "$work/out" 2> "$work/err" || status=$?
    [ "$status" = 1 ] || fail "count without an index ended with $status"
    local err
    err=$(cat "$work/err")
    expect_in "$err" "Грешка: 53 / "
    expect_in "$err" "Папка на програмата: $data"
    expect_in "$err" "text.csv, person.csv"
    expect_in "$err" "pavrenta.filter-cli --dir $data rebuild"
    # The copies are proposed outside the hidden data folder: in the documents folder (here,
    # without the desktop's user-dirs file, the home folder).
    expect_in "$("$cli" settings)" "DirTarget=$HOME/pavrenta.filter"
    cmp "$data/pavrenta.filter.ini" "$shipped" || fail "the data folder's main INI is not the shipped one"

    cp "$source"/data/sample/*.csv "$data/"
    expect_in "$("$cli" rebuild)" "Rebuild process completed!"
    [ -s "$data/pavrenta.filter.ttx" ] || fail "no index after rebuild"
    [ "$("$cli" count)" = "$(reference count)" ] || fail "count differs"
    [ "$("$cli" count --label фантастика)" = "$(reference count --label фантастика)" ] ||
        fail "count --label differs"
    # The seeded tables are in use: transliterated names are the reference's.
    local dry=(copy --number 1-20 --dry-run --target-transliterate --dir-source /nowhere
               --dir-target /books)
    [ "$("$cli" "${dry[@]}")" = "$(reference "${dry[@]}")" ] || fail "transliterated names differ"

    local copy=(copy --number 1-10 --dir-source "$source/data/sample/mirror"
                --source-format '<01000>\<ID5>' --dir-target "$HOME/books" --create-target)
    local copied
    copied=$("$cli" "${copy[@]}")
    expect_in "$copied" "copied "
    local n
    n=$(sed -n 's/^copied \([0-9]*\)$/\1/p' <<< "$copied")
    [ "${n:-0}" -gt 0 ] || fail "nothing copied: $copied"
    [ "$(find "$HOME/books" -type f | wc -l)" = "$n" ] || fail "copied $n, found other files"
}

# The files the install puts under the prefix, one a line.
installed_files() {
    printf '%s\n' bin/pavrenta.filter-cli share/pavrenta.filter/pavrenta.filter.ini \
        share/man/man1/pavrenta.filter-cli.1.gz share/man/bg/man1/pavrenta.filter-cli.1.gz \
        share/bash-completion/completions/pavrenta.filter-cli \
        share/doc/pavrenta.filter/copyright share/doc/pavrenta.filter/changelog.gz
    [ $gui = no ] || printf '%s\n' bin/pavrenta.filter share/man/man1/pavrenta.filter.1.gz \
        share/man/bg/man1/pavrenta.filter.1.gz share/applications/$app_id.desktop \
        share/icons/hicolor/scalable/apps/$app_id.svg \
        share/icons/hicolor/48x48/apps/$app_id.png share/icons/hicolor/256x256/apps/$app_id.png \
        share/metainfo/$app_id.metainfo.xml
}

check_desktop_files() {
    local prefix=$1 version=$2
    local desktop=$prefix/share/applications/$app_id.desktop
    local metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
    desktop-file-validate "$desktop" || fail "desktop-file-validate"
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
    # The icon the entry names is the one installed; the action rebuilds.
    grep -qx "Icon=$app_id" "$desktop" || fail "Icon= does not name $app_id"
    grep -qx "Name=Преизграждане на индекса" "$desktop" || fail "no rebuild action"
    grep -qx "Exec=pavrenta.filter /rebuild" "$desktop" || fail "the action does not rebuild"
    grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
        fail "metainfo names another entry"
    grep -qF "release version=\"$version\"" "$metainfo" || fail "metainfo release is not $version"
    check_icons "$prefix/share/icons/hicolor"
    # The release is the changelog's newest entry, and the screenshot one of the docs' pictures.
    local changed
    changed=$(zcat "$prefix/share/doc/pavrenta.filter/changelog.gz" |
        sed -n 's/^ -- .*>  [A-Z][a-z]*, \(.*\) [0-9:]* [-+][0-9]*$/\1/p' | head -1)
    grep -qF "release version=\"$version\" date=\"$(date -u -d "$changed" +%F)\"" "$metainfo" ||
        fail "the metainfo's release is not the changelog's of $changed"
    local shot
    shot=$(sed -n 's,.*<image[^>]*>https://pavrenta.example/docs/\([^<]*\)</image>.*,\1,p' "$metainfo")
    [ -n "$shot" ] && [ -f "$source/docs/$shot" ] || fail "the metainfo's screenshot «$shot» is not in docs/"
    # No display is needed for it.
    [ "$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb \
        "$prefix/bin/pavrenta.filter" --version)" = "pavrenta.filter $version" ] ||
        fail "desktop --version"
    expect_in "$(zcat "$prefix/share/man/bg/man1/pavrenta.filter.1.gz")" '\-\-dir'
    desktop_rebuild "$prefix"
}

# check_icons HICOLOR: a square SVG, and PNGs of the sizes their folders name with something
# drawn in them (a fully transparent picture unpacks to zero bytes only).
check_icons() {
    local svg=$1/scalable/apps/$app_id.svg
    grep -qE '<svg [^>]*width="([0-9]+)" height="\1" viewBox="-?[0-9]+ -?[0-9]+ \1 \1"' "$svg" ||
        fail "the icon is not square: $(grep -o '<svg [^>]*>' "$svg")"
    for side in 48 256; do
        python3 - "$1/${side}x${side}/apps/$app_id.png" "$side" <<'PY' || fail "PNG icon of $side"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
width, height = struct.unpack(">II", data[16:24])
side = int(sys.argv[2])
assert (width, height) == (side, side), f"{width}x{height}"
pixels, at = b"", 8
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    if kind == b"IDAT":
        pixels += data[at + 8:at + 8 + length]
    at += 12 + length
assert any(zlib.decompress(pixels)), "nothing drawn"
PY
    done
}

# check_gzip FILE: compressed as Debian's policy asks, without a name or a time in the header.
check_gzip() {
    gzip -t "$1" || fail "not gzip: $1"
    [ "$(od -An -tx1 -N8 "$1" | tr -d ' \n')" = 1f8b080000000000 ] ||
        fail "a gzip header with a name or time: $1"
}

# The English pages: the synopsis and the commands from the programs, not a Bulgarian word.
check_english_page() {
    local page=$1 synopsis=$2 text
    text=$(zcat "$page")
    for word in '.SH NAME' '.SH SYNOPSIS' "$synopsis" '.SH FILES' 'PAVRENTA_FILTER_DIR' \
        'man \-L bg'; do
        expect_in "$text" "$word"
    done
    ! LC_ALL=C grep -n $'[\xd0-\xd4]' <<< "$text" || fail "Bulgarian words in $page"
}

case_files() {
    local prefix=$work/prefix
    install_prefix "$prefix"
    for f in $(installed_files); do
        [ -f "$prefix/$f" ] || fail "not installed: $f"
    done
    cmp "$prefix/share/pavrenta.filter/pavrenta.filter.ini" "$source/data/pavrenta.filter.ini"
    local version
    version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
    [ "$("$prefix/bin/pavrenta.filter-cli" --version)" = "pavrenta.filter-cli $version" ] ||
        fail "cli --version"
    [ $gui = no ] || check_desktop_files "$prefix" "$version"
    # The Bulgarian manual page carries the help's options and not the building machine's
    # folder; the English one names every command.
    local man=$prefix/share/man/bg/man1/pavrenta.filter-cli.1.gz text
    text=$(zcat "$man")
    for word in '.TH "PAVRENTA.FILTER-CLI" 1' '.SH ИМЕ' 'rebuild' '\-\-dir' \
        '\-\-date\-added\-begin' 'PAVRENTA_FILTER_DIR' '<FL>\e<AUTHOR>'; do
        expect_in "$text" "$word"
    done
    ! grep -q "^Папка на програмата: " <<< "$text" || fail "man page names a folder of the build"
    local english=$prefix/share/man/man1/pavrenta.filter-cli.1.gz
    check_english_page "$english" 'pavrenta.filter\-cli [\-\-dir FOLDER] COMMAND [OPTIONS]'
    local commands
    commands=$("$prefix/bin/pavrenta.filter-cli" --completion-words |
        awk '$1 != "-" { print $1 }' | paste -sd ' ' | sed -e 's/ /, /g' -e 's/-/\\-/g')
    expect_in "$(zcat "$english")" $'\n'"$commands."
    [ $gui = no ] || check_english_page "$prefix/share/man/man1/pavrenta.filter.1.gz" \
        'pavrenta.filter [\-\-dir FOLDER] [/rebuild]'
    for page in "$prefix"/share/man/man1/*.1.gz "$prefix"/share/man/bg/man1/*.1.gz \
        "$prefix/share/doc/pavrenta.filter/changelog.gz"; do
        check_gzip "$page"
    done
    for page in "$prefix"/share/man/man1/*.1.gz "$prefix"/share/man/bg/man1/*.1.gz; do
        local warnings
        warnings=$(zcat "$page" | groff -k -Tutf8 -man -ww -z 2>&1)
        [ -z "$warnings" ] || fail "groff warns on $page: $warnings"
    done
    # The changelog's newest entry is the version, and the copyright is machine-readable.
    [[ $(zcat "$prefix/share/doc/pavrenta.filter/changelog.gz") == "pavrenta.filter ($version) "* ]] ||
        fail "the changelog's newest entry is not $version"
    head -1 "$prefix/share/doc/pavrenta.filter/copyright" |
        grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "the copyright file is not in the machine-readable form"

    check_completion "$prefix/share/bash-completion/completions/pavrenta.filter-cli" \
        "$prefix/bin/pavrenta.filter-cli"
}

# The desktop program takes --dir beside /rebuild: the named folder gets the shipped main INI
# file and the index. Its report waits for an answer, so the program is ended once the index is
# there.
desktop_rebuild() {
    local prefix=$1 folder=$work/desktop-folder
    mkdir -p "$folder"
    cp "$source"/data/sample/*.csv "$folder/"
    QT_QPA_PLATFORM=offscreen "$prefix/bin/pavrenta.filter" --dir "$folder" /rebuild \
        > "$work/desktop.log" 2>&1 &
    local pid=$! tries=0
    while [ ! -f "$folder/pavrenta.filter.ttx" ] && [ $tries -lt 600 ] && kill -0 $pid 2> /dev/null; do
        sleep 0.1
        tries=$((tries + 1))
    done
    kill $pid 2> /dev/null || true
    wait $pid 2> /dev/null || true
    [ -s "$folder/pavrenta.filter.ttx" ] || fail "the desktop program did not rebuild $folder"
    grep -q '^\[Transliterate\]' "$folder/pavrenta.filter.ini" ||
        fail "the desktop program's folder did not get the shipped tables"
    [ "$("$prefix/bin/pavrenta.filter-cli" --dir "$folder" count)" = "$(reference count)" ] ||
        fail "the desktop rebuild differs"
}

# The completion as a user meets it: each line typed into an interactive bash on a terminal,
# completed by readline, and the words the shell then holds compared with those expected.
check_completion() {
    local script=$1 cli=$2 dir=$work/completion
    mkdir -p "$dir/program" "$dir/other" "$dir/stick" "$dir/cwd/alpha" "$dir/cwd/beta gamma"
    touch "$dir/cwd/file.txt" "$dir/stick/portable" "$dir/cwd/alpha/Книга.fb2"
    printf '[Фантастика]\r\nLabel=фантастика\r\n[Две думи]\r\nTitle=а\r\n' | iconv -t cp1251 \
        > "$dir/program/pavrenta.filter.filters.ini"
    printf '[Друг]\r\nTitle=б\r\n' | iconv -t cp1251 > "$dir/other/pavrenta.filter.filters.ini"
    printf '[На стика]\r\nTitle=в\r\n' | iconv -t cp1251 > "$dir/stick/pavrenta.filter.filters.ini"
    cp "$cli" "$dir/stick/"
    cat > "$dir/rc" << EOF
PS1='READY> '
PATH=$(dirname "$cli"):\$PATH
bind 'set enable-bracketed-paste off'
source '$script'
cd '$dir/cwd'
EOF
    local typed=() expected=() p="pavrenta.filter-cli --dir $dir/program"
    add() {
        typed+=("$1")
        expected+=("$2")
    }
    add "pavrenta.filter-cli " \
        "--dir|--help|--version|convert|copy|count|expand|export|filters|list|match|rebuild|serve|settings|show"
    add "$p count --lab" "--label|--label-not"
    add "$p copy --no-comp" "--no-compress-fb2"
    add "$p count --dry" "--dry"
    add "$p convert --f" "--force"
    add "$p convert alpha/Кн" "alpha/Книга.fb2"
    add "$p list --sort year --li" "--limit"
    # After every option that takes a value, in every command: its values, and no option.
    local command options word kind want
    while read -r command options; do
        for word in $options; do
            [[ $word == *=* ]] || continue
            kind=${word#*=}
            case $kind in
                "") want="" ;;
                @folders) want="alpha|beta gamma" ;;
                @files) want="alpha|beta gamma|file.txt" ;;
                @filters) want="Две думи|Фантастика" ;;
                *) want=$(tr , '\n' <<< "$kind" | LC_ALL=C sort | paste -sd '|') ;;
            esac
            if [ "$command" = - ]; then
                add "pavrenta.filter-cli ${word%%=*} " "$want"
            else
                add "$p $command ${word%%=*} " "$want"
            fi
        done
    done < <("$cli" --completion-words)
    # The value after "=", and the folder's filters whichever way the folder is named: --dir,
    # --dir=, the environment variable (which --dir beats), the executable's own folder (when
    # the variable names none).
    add "$p list --sort=ye" "--sort=year"
    add "$p count --filter=Ф" "--filter=Фантастика"
    add "pavrenta.filter-cli --dir=$dir/program count --filter " "Две думи|Фантастика"
    add "!export PAVRENTA_FILTER_DIR=$dir/other" ""
    add "pavrenta.filter-cli count --filter " "Друг"
    add "$p count --filter " "Две думи|Фантастика"
    add "!unset PAVRENTA_FILTER_DIR; cd $dir/stick" ""
    add "./pavrenta.filter-cli count --filter " "На стика"
    add "!cd $dir/cwd" ""
    # Names and folders with a blank, typed with a backslash or after a quote, come out whole.
    add "$p count --filter Две\\ д" "Две думи"
    add "$p count --filter \"Д"$'\t' "Две думи"
    add "$p count --filter 'Д"$'\t' "Две думи"
    add "$p copy --dir-target 'b"$'\t' "beta gamma/"
    add "$p copy --dir-source b"$'\t' "beta gamma/"

    local got=() i lines=()
    for i in "${!typed[@]}"; do
        [[ ${typed[i]} == "!"* ]] || lines+=("$i")
    done
    mapfile -t got < <(printf '%s\n' "${typed[@]}" |
        python3 "$source/tests/install/complete_in_pty.py" "$dir/rc")
    [ "${#got[@]}" = "${#lines[@]}" ] ||
        fail "the terminal completed ${#got[@]} of ${#lines[@]} lines"
    local n=0
    for i in "${lines[@]}"; do
        [ "${got[n]}" = "${expected[i]}" ] ||
            fail "«${typed[i]}» completes to «${got[n]}», not «${expected[i]}»"
        n=$((n + 1))
    done
    echo "completion: ${#lines[@]} lines typed and completed"

    # Every option offered for a command is one the program takes there (a value option takes
    # the first --help as its value, the second asks for the help).
    while read -r command options; do
        [ "$command" = - ] && continue
        for word in $options; do
            "$cli" "$command" "${word%%=*}" --help --help > /dev/null 2> "$work/err" ||
                fail "$command refuses the offered ${word%%=*}: $(cat "$work/err")"
        done
    done < <("$cli" --completion-words)
}

# The installed programs in a folder the user cannot write, run by a user who is not root:
# everything is written to the user's data folder.
as_plain_user() {
    local prefix=$1 home=$work/plain-home run=()
    mkdir -p "$home"
    if [ "$(id -u)" = 0 ]; then
        chown nobody:nogroup "$home"
        chmod a+rx "$work"
        run=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    fi
    chmod a-w "$prefix/bin"
    local data=$home/.local/share/pavrenta.filter cli=$prefix/bin/pavrenta.filter-cli status=0
    "${run[@]}" env HOME="$home" "$cli" count > /dev/null 2>&1 || status=$?
    [ "$status" = 1 ] || fail "a plain user's first count ended with $status"
    cp "$source"/data/sample/*.csv "$data/"
    [ "$(id -u)" = 0 ] && chown -R nobody:nogroup "$data"
    "${run[@]}" env HOME="$home" "$cli" rebuild > /dev/null || fail "a plain user's rebuild"
    [ "$("${run[@]}" env HOME="$home" "$cli" count)" = "$(reference count)" ] ||
        fail "a plain user's count"
    [ ! -e "$prefix/bin/pavrenta.filter.ttx" ] || fail "an index beside the installed program"
    chmod u+w "$prefix/bin"
}

case_first_use() {
    local prefix=$work/prefix
    install_prefix "$prefix"
    first_use "$prefix/bin" "$prefix/share/pavrenta.filter/pavrenta.filter.ini"
    local cli=$prefix/bin/pavrenta.filter-cli

    as_plain_user "$prefix"

    # XDG_DATA_HOME moves the data folder.
    export HOME=$work/home-xdg
    mkdir -p "$HOME"
    expect_in "$(XDG_DATA_HOME=$work/xdg "$cli" --help)" "Папка на програмата: $work/xdg/pavrenta.filter"
    XDG_DATA_HOME=$work/xdg "$cli" settings > /dev/null
    [ -f "$work/xdg/pavrenta.filter/pavrenta.filter.ini" ] || fail "XDG_DATA_HOME not used"

    # The environment variable names the folder, and --dir wins over it.
    reference count > /dev/null
    [ "$(PAVRENTA_FILTER_DIR=$work/reference "$cli" count)" = "$(reference count)" ] ||
        fail "PAVRENTA_FILTER_DIR not used"
    local status=0
    PAVRENTA_FILTER_DIR=$work/reference "$cli" --dir "$work/none" count 2> "$work/err" || status=$?
    [ "$status" = 1 ] || fail "--dir did not win over PAVRENTA_FILTER_DIR"
    expect_in "$(cat "$work/err")" "$work/none"
    [ ! -e "$work/none" ] || fail "a named folder was created"

    # A named folder without a main INI file gets the shipped one.
    mkdir -p "$work/named"
    "$cli" --dir "$work/named" settings > /dev/null
    cmp "$work/named/pavrenta.filter.ini" "$prefix/share/pavrenta.filter/pavrenta.filter.ini" ||
        fail "a named folder was not seeded"

    # The layout ./run makes is portable: its programs use their own folder.
    mkdir -p "$work/build"
    ln -s "$build/bin" "$work/build/bin"
    local sample
    sample=$("$source/scripts/sample.sh" "$work/build")
    [ -f "$sample/portable" ] || fail "sample.sh made no marker"
    expect_in "$("$sample/pavrenta.filter-cli" --help)" "Папка на програмата: $sample"
    [ "$("$sample/pavrenta.filter-cli" count)" = "$(reference count)" ] || fail "sample count"

    # The portable layout: a copy of the program in a folder with the marker file uses that
    # folder; with the index beside it no marker is needed.
    local stick=$work/stick
    mkdir -p "$stick"
    cp "$cli" "$stick/"
    touch "$stick/portable"
    cp "$source"/data/sample/*.csv "$source/data/pavrenta.filter.ini" "$stick/"
    expect_in "$("$stick/pavrenta.filter-cli" rebuild)" "Rebuild process completed!"
    [ -s "$stick/pavrenta.filter.ttx" ] || fail "the portable rebuild wrote elsewhere"
    rm "$stick/portable"
    [ "$("$stick/pavrenta.filter-cli" count)" = "$(reference count)" ] || fail "portable count"
    expect_in "$("$stick/pavrenta.filter-cli" --help)" "Папка на програмата: $stick"
}

case_deb() {
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" > "$work/cpack.log" 2>&1 || {
        cat "$work/cpack.log" >&2
        fail "cpack"
    }
    local deb
    deb=$(find "$work/deb" -maxdepth 1 -name '*.deb')
    [ -f "$deb" ] || fail "no .deb"
    local contents
    contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
    for f in $(installed_files); do
        grep -qx -- "./usr/$f" <<< "$contents" || fail "the package lacks $f"
    done
    # Only the programs go to bin; nothing of the tests, benchmarks or tools.
    [ "$(grep -c '^\./usr/bin/.' <<< "$contents")" = "$(grep -c '^\./usr/bin/pavrenta' <<< "$contents")" ] ||
        fail "other programs in the package: $contents"
    ! grep -v '^\./usr/' <<< "$contents" | grep -qv '^\./$' || fail "files outside /usr"

    local depends recommends
    depends=$(dpkg-deb -f "$deb" Depends)
    recommends=$(dpkg-deb -f "$deb" Recommends)
    expect_in "$depends" "libc6"
    # Opened at first use, so named by the build rather than found by the package tools.
    expect_in "$depends" "libcurl4"
    expect_in "$depends" "libexpat"
    expect_in "$depends" "libzip"
    [ $gui = no ] || expect_in "$depends" "libqt6widgets6"
    expect_in "$depends" "libmicrohttpd12"
    [ "$recommends" = "7zip | p7zip-full, xdg-utils, qt6-translations-l10n" ] ||
        fail "Recommends: $recommends"
    local description
    description=$(dpkg-deb -f "$deb" Description)
    expect_in "$description" "Bulgarian texts: load the catalogue"
    [[ $description != *";"* ]] || fail "the description is a list: $description"

    dpkg -x "$deb" "$work/root"
    first_use "$work/root/usr/bin" "$work/root/usr/share/pavrenta.filter/pavrenta.filter.ini"
}

# needed FILE: the libraries the program names in its dynamic section.
needed() {
    readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
}

case_libraries() {
    local cli=$build/bin/pavrenta.filter-cli programs=("$build/bin/pavrenta.filter-cli")
    [ $gui = no ] || programs+=("$build/bin/pavrenta.filter")
    local program lib
    for program in "${programs[@]}"; do
        for lib in $(needed "$program"); do
            case $lib in
                libcurl* | libexpat* | libzip* | libmicrohttpd* | libz.*)
                    fail "$(basename "$program") links $lib" ;;
            esac
        done
    done
    # Everything the loader maps for the command-line program, its libraries' needs included
    # (the sanitizer runtimes in a test build).
    local loaded
    loaded=$(ldd "$cli" | awk '{print $1}' | sed 's,.*/,,')
    [ -n "$loaded" ] || fail "ldd $cli"
    for lib in $loaded; do
        case $lib in
            linux-vdso.so.* | ld-linux*.so.* | libc.so.* | libm.so.* | libstdc++.so.* | \
                libgcc_s.so.* | libasan.so.* | libubsan.so.*) ;;
            *) fail "pavrenta.filter-cli loads $lib at start" ;;
        esac
    done
}

case $case_name in
    files) case_files ;;
    first-use) case_first_use ;;
    deb) case_deb ;;
    libraries) case_libraries ;;
    *) fail "unknown case $case_name" ;;
esac
echo "install $case_name: ok"
