#!/usr/bin/env bash
# The Debian packages from the build's own files: what they hold, what they
# depend on, and a board made and run from them unpacked into an empty root,
# with a telnet caller logging on.
#   package-test.sh BUILD_DIR
set -euo pipefail
build=$1
command -v dpkg-deb >/dev/null || { echo "dpkg-deb is not installed: skipped"; exit 77; }
work=$(mktemp -d /tmp/tidings-package-XXXXXX)
board_pid=
cleanup() {
  [ -n "$board_pid" ] && kill "$board_pid" 2>/dev/null && wait "$board_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/packages" > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
arch=$(dpkg --print-architecture)
board_deb=$(ls "$work"/packages/tidings_*_"$arch".deb) || fail "no tidings_VERSION_$arch.deb: $(ls "$work/packages")"
client_deb=$(ls "$work"/packages/tidings-client_*_"$arch".deb) || fail "no tidings-client_VERSION_$arch.deb"

contents=$(dpkg-deb -c "$board_deb" | awk '{print $6}')
for f in ./usr/bin/tessera ./usr/bin/tslink ./usr/bin/tsmerge ./usr/bin/zovada \
         ./usr/lib/tidings/libtessera_host.so ./usr/lib/tidings/TALVO.DLL \
         ./usr/share/tidings/VAVIVA.CFG ./usr/share/tidings/TSSPRIME.MSG ./usr/share/tidings/TALVO.MSG \
         ./usr/share/tidings/TALVO.MDF ./usr/share/doc/tidings/copyright ./usr/share/doc/tidings/README.md \
         ./usr/lib/systemd/system/tidings@.service ./etc/logrotate.d/tidings; do
  grep -qx -- "$f" <<< "$contents" || fail "tidings lacks $f"
done
grep -q '^\./usr/bin/TALVO000$' <<< "$contents" && fail "the board's package holds the client"
client=$(dpkg-deb -c "$client_deb" | awk '{print $6}')
for f in ./usr/bin/TALVO000 ./usr/share/applications/tidings-client.desktop \
         ./usr/share/icons/hicolor/scalable/apps/tidings-client.svg ./usr/share/doc/tidings-client/copyright; do
  grep -qx -- "$f" <<< "$client" || fail "tidings-client lacks $f"
done

# Found by dpkg-shlibdeps from the programs themselves.
depends=$(dpkg-deb -f "$board_deb" Depends)
for d in adduser libsqlite3-0 libsodium23 libsystemd0; do
  grep -q "$d" <<< "$depends" || fail "tidings does not depend on $d: $depends"
done
grep -q libqt6widgets6 <<< "$(dpkg-deb -f "$client_deb" Depends)" || fail "tidings-client does not depend on Qt"
grep -q libtessera_host <<< "$depends" && fail "a dependency on the package's own library: $depends"
dpkg-deb -e "$board_deb" "$work/control"
grep -q 'adduser --system' "$work/control/postinst" || fail "postinst makes no system user"
grep -qx /etc/logrotate.d/tidings "$work/control/conffiles" || fail "the logrotate snippet is no conffile"
grep -q 'Exec=TALVO000' <<< "$(dpkg-deb --fsys-tarfile "$client_deb" | tar -xO ./usr/share/applications/tidings-client.desktop)" ||
  fail "the desktop entry does not start the client"

# Unpacked into an empty root: the programs take their libraries and files
# from there, not from the build.
root=$work/root
dpkg-deb -x "$board_deb" "$root"
# Read whole before it is searched: grep -q leaving early would break ldd's
# pipe, and pipefail would call that a failure.
libraries=$(ldd "$root/usr/bin/tessera")
grep -q "=> $root/usr/bin/../lib/tidings/libtessera_host.so" <<< "$libraries" ||
  fail "tessera does not find its library beside it: $(grep tessera_host <<< "$libraries")"
dir=$root/var/lib/tidings/demo
"$root/usr/bin/tessera" init "$dir" > "$work/init.out" || { cat "$work/init.out"; fail "tessera init"; }
grep -q "Made a new board in $dir" "$work/init.out" || fail "init did not say what it made: $(cat "$work/init.out")"
for f in VAVIVA.CFG TSSPRIME.MSG TALVO.MSG TALVO.MDF TALVO.DLL; do [ -f "$dir/$f" ] || fail "init made no $f"; done
ls "$dir"/*.DAT >/dev/null 2>&1 && fail "init made record files"
grep -q '^;MaxCallers=64' "$dir/VAVIVA.CFG" || fail "VAVIVA.CFG does not show its settings commented"
again=$("$root/usr/bin/tessera" init "$dir") || fail "init over a board failed: $again"
grep -q "is a board already" <<< "$again" || fail "init over a board did not say so: $again"

sed -i 's/^TelnetPort=2323$/TelnetPort=0\nTelnetAddress=127.0.0.1/; s/^ClientPort=2324$/ClientPort=0\nClientAddress=127.0.0.1/' "$dir/VAVIVA.CFG"
TIDINGS_SYSOP_PASSWORD=package-test-1 "$root/usr/bin/tessera" "$dir" < /dev/null > "$work/board.log" 2>&1 &
board_pid=$!
for _ in $(seq 200); do grep -q "ready for callers" "$work/board.log" && break; sleep 0.025; done
grep -q "ready for callers" "$work/board.log" || { cat "$work/board.log"; fail "the board did not start"; }
grep -q "loaded TALVO.DLL" "$work/board.log" || fail "the module was not loaded: $(cat "$work/board.log")"
port=$(sed -n 's/.*telnet callers on [^ ]* port \([0-9][0-9]*\).*/\1/p' "$work/board.log" | head -1)

/usr/bin/python3 - "$port" <<'PY' || fail "the telnet caller did not reach the board's menu"
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
got = b""
def until(text):
    global got
    end = time.time() + 5
    while text not in got and time.time() < end:
        chunk = s.recv(4096)
        if not chunk:
            break
        got += chunk
    if text not in got:
        sys.exit("no %r in %r" % (text, got[-300:]))
until(b"User-ID: ")
s.sendall(b"Sysop\r\n")
until(b"Password: ")
s.sendall(b"package-test-1\r\n")
until(b"Welcome, Sysop")
s.close()
PY
"$root/usr/bin/tessera" -d "$dir" shutdown > /dev/null || fail "shutdown"
wait "$board_pid" || fail "the board ended with status $?"
board_pid=
# cmake --install puts the same files under a prefix; the uninstall takes
# them away again and leaves the board made among them.
stage=$work/stage
# The build's own manifest is the operator's record of his last install:
# it is put back after ours.
manifest=$build/install_manifest.txt
[ -f "$manifest" ] && cp -p "$manifest" "$work/manifest.before"
put_back() { if [ -f "$work/manifest.before" ]; then cp -p "$work/manifest.before" "$manifest"; else rm -f "$manifest"; fi; }
DESTDIR=$stage cmake --install "$build" --prefix /opt/tidings > /dev/null || { put_back; fail "cmake --install"; }
[ -x "$stage/opt/tidings/bin/tessera" ] && [ -f "$stage/opt/tidings/lib/tidings/TALVO.DLL" ] ||
  fail "cmake --install left no tessera or module in bin/ and lib/tidings/"
"$stage/opt/tidings/bin/tessera" init "$stage/opt/tidings/boards/one" > /dev/null || fail "init from the prefix"
cp "$manifest" "$work/manifest.txt"
put_back
DESTDIR=$stage cmake -P "$(dirname "$0")/../uninstall.cmake" "$work/manifest.txt" > /dev/null || fail "uninstall"
[ -e "$stage/opt/tidings/bin/tessera" ] && fail "the uninstall left tessera"
[ -e "$stage/opt/tidings/lib/tidings/libtessera_host.so" ] && fail "the uninstall left the host library"
[ -f "$stage/opt/tidings/boards/one/VAVIVA.CFG" ] && [ -f "$stage/opt/tidings/boards/one/TALVO.DLL" ] ||
  fail "the uninstall touched the board"

echo "packages: ok ($(basename "$board_deb"), $(basename "$client_deb"))"
