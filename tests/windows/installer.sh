#!/usr/bin/env bash
# Usage: installer.sh SETUP.exe ZIP
# The Windows installer and the portable zip under Wine, in a fresh Wine
# prefix with a home folder of its own, headless:
#   - the zip unpacked: duzodi.cmd sets ZIVOVIVI from its own folder, starts
#     the receiver in Documents\Duzodi (made when missing) with the given
#     arguments, and hands back its exit status; one trace session;
#   - SETUP.exe /S: the files, ZIVOVIVI in HKCU\Environment, the Start-menu
#     shortcut (its target and working folder), the uninstall key; then the
#     installed receiver, started the way the shortcut starts it, with only
#     what a new login has (ZIVOVIVI comes from the registry), through one
#     trace session over 127.0.0.1, result files compared byte for byte;
#     then the shortcut itself, opened by Wine's start, through another;
#   - SETUP.exe /S again over the installation: the same tree and settings;
#   - uninstall.exe /S: no file, folder, shortcut, key or ZIVOVIVI is left,
#     and the result files in Documents\Duzodi stay;
#   - a second installation whose ZIVOVIVI the user has pointed elsewhere,
#     and with a file of the user's in the installation folder: uninstalling
#     leaves both.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 SETUP.exe ZIP" >&2
    exit 2
fi
setup=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
zipfile=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64)
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver64 || command -v wineserver)

work=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/duzodi-installer.XXXXXX")")
receiver_pid=
fail() {
    echo "installer test: $*" >&2
    exit 1
}
step() {
    echo "installer test: $*"
}
# What a new login gives a program here: no ZIVOVIVI from this shell, no
# display (so headless), the prefix, and a home of the test's own (Wine
# links the prefix's Documents and Desktop to the home folder). Wine takes
# the user's environment from HKCU\Environment, as a Windows login does.
in_wine() {
    env -i PATH=/usr/bin:/bin HOME="$work/home" WINEPREFIX="$work/prefix" WINEDEBUG=-all \
        WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d" "$@"
}
cleanup() {
    local status=$?
    if [ -n "$receiver_pid" ] && kill -0 "$receiver_pid" 2>/dev/null; then
        kill "$receiver_pid" 2>/dev/null || true
    fi
    if [ -d "$work/prefix" ]; then
        in_wine "$wineserver" -k >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A Windows program's one line of output, without its carriage return.
win_echo() {
    in_wine "$wine" cmd /c "echo $1" </dev/null >"$work/echo.out" 2>/dev/null
    tr -d '\r' <"$work/echo.out" | head -n 1
}
# The Unix path of a Windows path in the prefix; the test writes and removes
# files only there, so a path that resolves outside the work folder ends it.
unix_path() {
    local p
    in_wine "$wine" winepath -u "$1" </dev/null >"$work/winepath.out" 2>/dev/null
    p=$(head -n 1 "$work/winepath.out")
    case "$(realpath -m "$p")" in
    "$work"/*) echo "$p" ;;
    *) fail "$1 is \"$p\" on this side, outside $work" ;;
    esac
}
# reg_value KEY NAME: the value's data, empty when there is none.
reg_value() {
    in_wine "$wine" reg query "$1" /v "$2" </dev/null >"$work/reg.out" 2>/dev/null || true
    tr -d '\r' <"$work/reg.out" | awk -v name="$2" '$1 == name { sub(/^[ ]*[^ ]+[ ]+REG_[A-Z_]+[ ]+/, ""); print; exit }'
}
reg_key_exists() {
    in_wine "$wine" reg query "$1" </dev/null >/dev/null 2>&1
}

# session NAME START RESULTS COMMAND...: one trace session with a one-shot
# receiver started by COMMAND in the folder START on a port the system
# picks; the result files in RESULTS must hold exactly the lines sent.
session() {
    local name=$1 start=$2 folder=$3 port= status i
    shift 3
    (cd "$start" && exec env -i PATH=/usr/bin:/bin HOME="$work/home" WINEPREFIX="$work/prefix" \
        WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d" "$@" \
        -platform offscreen -p 0 -o -s) </dev/null >"$work/$name.out" 2>"$work/$name.err" &
    receiver_pid=$!
    for ((i = 0; i < 600; i++)); do
        port=$(sed -n 's/^Ready on port \([0-9]*\) \[ASCII ^ is delimiter\]\r*$/\1/p' "$work/$name.out" | head -n 1)
        [ -n "$port" ] && break
        kill -0 "$receiver_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$port" ] && [ "$port" -gt 0 ] \
        || fail "$name: the receiver told no port; stdout: $(cat "$work/$name.out"); stderr: $(cat "$work/$name.err")"
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf 'noise^R1 %s\nAC traced call\n^dropped^CO covered\n^' "$name" >&3
    exec 3>&-
    for ((i = 0; i < 600; i++)); do
        kill -0 "$receiver_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$receiver_pid" 2>/dev/null && fail "$name: the one-shot receiver did not end"
    set +e
    wait "$receiver_pid"
    status=$?
    set -e
    receiver_pid=
    [ "$status" -eq 0 ] || fail "$name: the receiver ended with status $status; stderr: $(cat "$work/$name.err")"
    printf 'R1 %s\n' "$name" >"$work/expected.rio"
    printf 'AC traced call\n' >"$work/expected.tdf"
    printf 'CO covered\n' >"$work/expected.tio"
    cmp "$work/expected.rio" "$folder/testing.rio" || fail "$name: testing.rio: $(od -c "$folder/testing.rio")"
    cmp "$work/expected.tdf" "$folder/tracer.tdf" || fail "$name: tracer.tdf: $(od -c "$folder/tracer.tdf")"
    cmp "$work/expected.tio" "$folder/orbancov.tio" || fail "$name: orbancov.tio: $(od -c "$folder/orbancov.tio")"
    head -n 1 "$folder/duzodi.log" | grep -qx '#1 blocks have been written into the RIO file' \
        || fail "$name: duzodi.log: $(cat "$folder/duzodi.log")"
    step "$name: one session on port $port, result files exact in $folder"
}

mkdir "$work/home"
in_wine "$wine" wineboot --init >/dev/null 2>&1 || true
[ -d "$work/prefix/drive_c/windows" ] || fail "wineboot made no prefix"
profile=$(win_echo '%USERPROFILE%')
localappdata=$(win_echo '%LOCALAPPDATA%')
appdata=$(win_echo '%APPDATA%')
[ -n "$profile" ] && [ -n "$localappdata" ] && [ -n "$appdata" ] || fail "no profile folders in the prefix"
instdir="$localappdata\\Programs\\Duzodi"
results="$profile\\Documents\\Duzodi"
shortcut="$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Duzodi.lnk"
[ -z "$(reg_value 'HKCU\Environment' ZIVOVIVI)" ] || fail "the fresh prefix has a ZIVOVIVI already"

# --- the portable zip --------------------------------------------------------
mkdir "$work/portable"
unzip -q "$zipfile" -d "$work/portable"
for f in README.txt duzodi.cmd LICENSE.txt bin/intel/win32/duzodi.exe lib/locale/duzodi_fr.qm lib/pixmap/duzodi_skin_1.png; do
    [ -f "$work/portable/$f" ] || fail "the zip lacks $f"
done
grep -q $'\r$' "$work/portable/duzodi.cmd" || fail "duzodi.cmd has no Windows line ends"
launcher='Z:'"${work//\//\\}"'\portable\duzodi.cmd'
results_unix=$(unix_path "$results")
[ ! -e "$results_unix" ] || fail "$results is there before anything ran"
mkdir "$work/caller"
session portable "$work/caller" "$results_unix" "$wine" cmd /c "$launcher"
for f in testing.rio tracer.tdf orbancov.tio orbout.spt duzodi.log; do
    [ ! -e "$work/caller/$f" ] || fail "duzodi.cmd left the receiver in the caller's folder ($f)"
done
step "portable: duzodi.cmd made $results"
set +e
in_wine "$wine" cmd /c "$launcher" -platform offscreen -h </dev/null >"$work/help.out" 2>"$work/help.err"
status=$?
set -e
[ "$status" -eq 1 ] || fail "duzodi.cmd -h: status $status, expected 1"
grep -q '^Usage: duzodi \[options\] \[files\]' "$work/help.out" || fail "duzodi.cmd -h: $(cat "$work/help.out")"
step "portable: duzodi.cmd -h prints the usage, status 1"
# The portable run's files go; the installed receiver writes there next.
rm -f "$results_unix"/testing.rio "$results_unix"/tracer.tdf "$results_unix"/orbancov.tio "$results_unix"/duzodi.log

# --- the installer -----------------------------------------------------------
in_wine "$wine" "$setup" /S </dev/null >"$work/setup.out" 2>&1 || fail "$setup /S failed: $(cat "$work/setup.out")"
in_wine "$wineserver" -w
instdir_unix=$(unix_path "$instdir")
shortcut_unix=$(unix_path "$shortcut")
installed=(uninstall.exe LICENSE.txt bin/intel/win32/duzodi.exe bin/intel/win32/QAUtil.dll bin/intel/win32/Qt6Core.dll
    bin/intel/win32/platforms/qoffscreen.dll bin/intel/win32/platforms/qwindows.dll
    lib/locale/duzodi_fr.qm lib/locale/kawoident_fr.qm lib/pixmap/duzodi_skin_1.png lib/pixmap/duzodi_kalpa_logo.png)
for f in "${installed[@]}"; do
    [ -f "$instdir_unix/$f" ] || fail "not installed: $instdir\\$f"
done
# Exactly the zip's tree and licence, and the uninstaller.
(cd "$work/portable" && find bin lib LICENSE.txt -type f | LC_ALL=C sort) >"$work/zip.list"
(cd "$instdir_unix" && find . -type f | sed 's|^\./||' | grep -v '^uninstall\.exe$' | LC_ALL=C sort) >"$work/installed.list"
diff "$work/zip.list" "$work/installed.list" || fail "the installed tree differs from the zip's"
for f in $(cat "$work/zip.list"); do
    cmp -s "$work/portable/$f" "$instdir_unix/$f" || fail "installed $f differs from the zip's"
done
step "setup /S: $(wc -l <"$work/installed.list") files and uninstall.exe in $instdir"

zivovivi=$(reg_value 'HKCU\Environment' ZIVOVIVI)
[ "$zivovivi" = "$instdir" ] || fail "ZIVOVIVI in HKCU\\Environment is \"$zivovivi\", expected \"$instdir\""
step "setup /S: HKCU\\Environment ZIVOVIVI = $zivovivi"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Duzodi'
[ "$(reg_value "$uninstall_key" UninstallString)" = "\"$instdir\\uninstall.exe\"" ] \
    || fail "UninstallString: $(reg_value "$uninstall_key" UninstallString)"
[ -n "$(reg_value "$uninstall_key" DisplayName)" ] || fail "the uninstall key has no DisplayName"
step "setup /S: $uninstall_key: $(reg_value "$uninstall_key" DisplayName), $(reg_value "$uninstall_key" UninstallString)"

[ -f "$shortcut_unix" ] || fail "no shortcut $shortcut"
python3 "$here/lnkinfo.py" "$shortcut_unix" | tr -d '\r' >"$work/lnk.txt" || fail "$shortcut is no shell link"
target=$(sed -n 's/^target=//p' "$work/lnk.txt")
workdir=$(sed -n 's/^workdir=//p' "$work/lnk.txt")
[ "${target,,}" = "${instdir,,}\\bin\\intel\\win32\\duzodi.exe" ] || fail "the shortcut starts \"$target\""
[ "${workdir,,}" = "${results,,}" ] || fail "the shortcut starts in \"$workdir\", expected \"$results\""
workdir_unix=$(unix_path "$workdir")
[ -d "$workdir_unix" ] || fail "the shortcut's folder $workdir is not there"
step "setup /S: $shortcut -> $target, in $workdir"

# A new login's receiver: the shortcut's program in the shortcut's folder,
# ZIVOVIVI from HKCU\Environment only.
in_wine "$wine" cmd /c 'echo [%ZIVOVIVI%]' </dev/null 2>/dev/null | tr -d '\r' | head -n 1 >"$work/login.txt"
[ "$(cat "$work/login.txt")" = "[$instdir]" ] || fail "a new program sees ZIVOVIVI as $(cat "$work/login.txt")"
session installed "$workdir_unix" "$workdir_unix" "$wine" "$target"

# Installing again over it: the earlier installation's uninstaller runs
# first, then everything is there as before, and the results stay.
in_wine "$wine" "$setup" /S </dev/null >"$work/setup-again.out" 2>&1 || fail "setup /S over the installation failed"
in_wine "$wineserver" -w
(cd "$instdir_unix" && find . -type f | sed 's|^\./||' | grep -v '^uninstall\.exe$' | LC_ALL=C sort) >"$work/installed.list"
diff "$work/zip.list" "$work/installed.list" || fail "after installing again the tree differs from the zip's"
[ -f "$instdir_unix/uninstall.exe" ] || fail "after installing again there is no uninstall.exe"
[ "$(reg_value 'HKCU\Environment' ZIVOVIVI)" = "$instdir" ] || fail "after installing again ZIVOVIVI is wrong"
[ -f "$shortcut_unix" ] || fail "after installing again there is no shortcut"
reg_key_exists "$uninstall_key" || fail "after installing again there is no uninstall key"
cmp "$work/expected.rio" "$workdir_unix/testing.rio" || fail "installing again touched testing.rio"
step "setup /S over the installation: the same tree, ZIVOVIVI, shortcut and key"

# The shortcut itself, as the Start menu starts it (Wine's start opens the
# link: its program, in its folder), with the options of a headless run.
# start returns at once here, and the receiver's standard output reaches
# nobody: the port is one that was free a moment ago, the receiver counts as
# ready once something listens there, and as ended once every program of
# the prefix has.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
listening() {
    ss -Hltn "sport = :$port" | grep -q .
}
in_wine "$wine" start "$shortcut" -platform offscreen -p "$port" -o -s </dev/null >"$work/shortcut.out" 2>&1 \
    || fail "start $shortcut failed: $(cat "$work/shortcut.out")"
for ((i = 0; i < 600; i++)); do
    listening && break
    sleep 0.1
done
listening || fail "nothing listens on port $port after starting $shortcut"
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf '^R1 shortcut\nAC through the shortcut\n^' >&3
exec 3>&-
timeout 60 env -i PATH=/usr/bin:/bin WINEPREFIX="$work/prefix" "$wineserver" -w \
    || fail "shortcut: the one-shot receiver did not end"
listening && fail "shortcut: port $port still listens after the receiver ended"
printf 'R1 shortcut\n' >"$work/expected.rio"
printf 'AC through the shortcut\n' >"$work/expected.tdf"
cmp "$work/expected.rio" "$workdir_unix/testing.rio" || fail "shortcut: testing.rio: $(od -c "$workdir_unix/testing.rio")"
cmp "$work/expected.tdf" "$workdir_unix/tracer.tdf" || fail "shortcut: tracer.tdf: $(od -c "$workdir_unix/tracer.tdf")"
cmp "$work/expected.tio" "$workdir_unix/orbancov.tio" || fail "shortcut: orbancov.tio changed"
# A record ends without a line end, so the second one follows on its last line.
[ "$(grep -o '#1 blocks have been written into the RIO file' "$workdir_unix/duzodi.log" | wc -l)" -eq 2 ] \
    || fail "shortcut: duzodi.log: $(cat "$workdir_unix/duzodi.log")"
step "shortcut: one session on port $port, result files exact in $workdir"

# --- uninstalling --------------------------------------------------------------
printf 'a file of the user\n' >"$workdir_unix/notes.txt"
in_wine "$wine" "$instdir_unix/uninstall.exe" /S </dev/null >"$work/uninstall.out" 2>&1 \
    || fail "uninstall.exe /S failed: $(cat "$work/uninstall.out")"
# The uninstaller runs from a copy of itself in the temporary folder.
in_wine "$wineserver" -w
[ ! -e "$instdir_unix" ] || fail "left after uninstalling: $(cd "$instdir_unix" && find .)"
[ ! -e "$shortcut_unix" ] || fail "the shortcut is left after uninstalling"
reg_key_exists "$uninstall_key" && fail "the uninstall key is left after uninstalling"
[ -z "$(reg_value 'HKCU\Environment' ZIVOVIVI)" ] || fail "ZIVOVIVI is left after uninstalling"
cmp "$work/expected.rio" "$workdir_unix/testing.rio" || fail "uninstalling touched testing.rio"
cmp "$work/expected.tdf" "$workdir_unix/tracer.tdf" || fail "uninstalling touched tracer.tdf"
cmp "$work/expected.tio" "$workdir_unix/orbancov.tio" || fail "uninstalling touched orbancov.tio"
[ "$(cat "$workdir_unix/notes.txt")" = 'a file of the user' ] || fail "uninstalling touched notes.txt"
step "uninstall /S: no file, shortcut, key or ZIVOVIVI left; $results keeps $(ls "$workdir_unix" | tr '\n' ' ')"

# --- a ZIVOVIVI and a file that are the user's ----------------------------------
in_wine "$wine" "$setup" /S </dev/null >"$work/setup2.out" 2>&1 || fail "the second setup /S failed"
in_wine "$wineserver" -w
in_wine "$wine" reg add 'HKCU\Environment' /v ZIVOVIVI /d 'C:\elsewhere' /f </dev/null >/dev/null 2>&1
printf 'mine\n' >"$instdir_unix/bin/intel/win32/mine.txt"
in_wine "$wine" "$instdir_unix/uninstall.exe" /S </dev/null >"$work/uninstall2.out" 2>&1 || fail "the second uninstall failed"
in_wine "$wineserver" -w
[ "$(reg_value 'HKCU\Environment' ZIVOVIVI)" = 'C:\elsewhere' ] \
    || fail "uninstalling removed a ZIVOVIVI that named another folder: $(reg_value 'HKCU\Environment' ZIVOVIVI)"
[ "$(cd "$instdir_unix" && find . -type f)" = './bin/intel/win32/mine.txt' ] \
    || fail "uninstalling left or removed the wrong files: $(cd "$instdir_unix" && find . -type f)"
reg_key_exists "$uninstall_key" && fail "the uninstall key is left after the second uninstall"
step "uninstall /S: a ZIVOVIVI pointing elsewhere and a file of the user's stay"
step "passed"
