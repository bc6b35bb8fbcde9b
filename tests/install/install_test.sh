#!/usr/bin/env bash
# install_test.sh CASE BUILD_DIR SOURCE_DIR: the program as a user gets it, from the install
# rules (cmake --install into a temporary prefix) or from the Debian package (dpkg -x into a
# temporary root), run with a temporary HOME.
#   files      what is installed, the desktop entry and metainfo validated, man pages,
#              --version, the shell completion against the program's own options
#   first-use  the per-user data folder: created and seeded, export files, rebuild, count, copy;
#              the environment variable and the portable layout
#   deb        the package: contents, dependencies, and the first use from its unpacked root
#   libraries  what the programs load at start: the libraries opened at first use are not
#              linked, and the command-line program loads only the C and C++ runtime
set -euo pipefail
case_name=$1 build=$(realpath "$2") source=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset XDG_DATA_HOME PAVRENTA_FILTER_DIR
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
        share/man/man1/pavrenta.filter-cli.1 share/bash-completion/completions/pavrenta.filter-cli
    [ $gui = no ] || printf '%s\n' bin/pavrenta.filter share/man/man1/pavrenta.filter.1 \
        share/applications/$app_id.desktop share/icons/hicolor/scalable/apps/$app_id.svg \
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
    # No display is needed for it.
    [ "$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb \
        "$prefix/bin/pavrenta.filter" --version)" = "pavrenta.filter $version" ] ||
        fail "desktop --version"
    grep -qF -- '\-\-dir' "$prefix/share/man/man1/pavrenta.filter.1" || fail "desktop man page"
    desktop_rebuild "$prefix"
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
    # The manual page carries the help's options and not the building machine's folder.
    local man=$prefix/share/man/man1/pavrenta.filter-cli.1
    for word in '.TH "PAVRENTA.FILTER-CLI" 1' '.SH NAME' 'rebuild' '\-\-dir' \
        '\-\-date\-added\-begin' 'PAVRENTA_FILTER_DIR' '<FL>\e<AUTHOR>'; do
        grep -qF -- "$word" "$man" || fail "man page lacks $word"
    done
    for page in "$prefix"/share/man/man1/*.1; do
        local warnings
        warnings=$(groff -k -Tutf8 -man -ww -z "$page" 2>&1)
        [ -z "$warnings" ] || fail "groff warns on $page: $warnings"
    done
    ! grep -q "^Папка на програмата: " "$man" || fail "man page names a folder of the build"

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

# complete WORD...: what the completion offers for the last word.
complete_words() {
    COMP_WORDS=(pavrenta.filter-cli "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _pavrenta_filter_cli
    printf '%s\n' "${COMPREPLY[@]}"
}

check_completion() {
    local script=$1 cli=$2
    # shellcheck disable=SC1090
    source "$script"
    local offered
    offered=$(complete_words "")
    for w in rebuild count list export copy expand match settings convert --dir --version; do
        grep -qx -- "$w" <<< "$offered" || fail "completion before the command lacks $w"
    done
    offered=$(complete_words --dir /tmp count --lab)
    [ "$offered" = $'--label\n--label-not' ] || fail "count --lab completes to: $offered"
    offered=$(complete_words copy --no-comp)
    [ "$offered" = "--no-compress-fb2" ] || fail "copy --no-comp completes to: $offered"
    [ -z "$(complete_words count --dry)" ] || fail "count offers a copy option"
    offered=$(complete_words convert --f)
    [ "$offered" = "--force" ] || fail "convert --f completes to: $offered"
    : > "$work/Книга.fb2"
    offered=$(complete_words convert "$work/Кни")
    [ "$offered" = "$work/Книга.fb2" ] || fail "convert completes a book to: $offered"
    # Every word offered for a command is an option the program takes there (a value option
    # takes the first --help as its value, the second asks for the help).
    local command options
    while read -r command options; do
        [ "$command" = - ] && continue
        for option in $options; do
            "$cli" "$command" "$option" --help --help > /dev/null 2> "$work/err" ||
                fail "$command refuses the offered $option: $(cat "$work/err")"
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
    [ "$recommends" = "7zip | p7zip-full, xdg-utils" ] || fail "Recommends: $recommends"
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
                libcurl* | libexpat* | libzip*) fail "$(basename "$program") links $lib" ;;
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
