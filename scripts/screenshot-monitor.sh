#!/usr/bin/env bash
# Screenshots of the remote monitor on a virtual screen with a window manager
# (openbox), from a fresh settings store: its window at the default place and
# size with a few lines in the list, the same after a click on the "Message"
# header, the Setup dialog and the About box. The pictures land in
# build/screenshots/monitor-*.png. The clicks go to where the default place
# puts the header and the toolbar buttons; MESSAGE_HEADER, SETUP_BUTTON and
# ABOUT_BUTTON ("x y") move them.
# Needs xvfb, openbox, xdotool and imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bin/BrimvaleMon ] || bash scripts/build.sh
for tool in xvfb-run openbox xdotool import; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install xvfb openbox xdotool imagemagick)"; exit 1; }
done
out="$PWD/build/screenshots"
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/brv-monitor.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{registry,runtime,config}
chmod 700 "$work/runtime" "$work/registry"
# Connecting at start to a port where no daemon answers puts the monitor's
# own lines in its list.
printf '%s\n' '# Software\Corvath\Brimvale\BrimvaleMon' 'AutoConnect=True' 'AutoConnectHost=127.0.0.1:4999' \
    > "$work/registry/software#corvath#brimvale#brimvalemon.reg"

BRIMVALE_REGISTRY="$work/registry" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" HOME="$work" \
    MESSAGE_HEADER="${MESSAGE_HEADER:-210 99}" SETUP_BUTTON="${SETUP_BUTTON:-259 32}" ABOUT_BUTTON="${ABOUT_BUTTON:-290 32}" \
    xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
        out=$1
        click() { xdotool mousemove $1 $2; sleep 0.5; xdotool click 1; sleep 1.5; }
        openbox >/dev/null 2>&1 &
        sleep 1
        "$PWD/build/bin/BrimvaleMon" >/dev/null 2>&1 &
        mon=$!
        sleep 3
        import -window root "$out/monitor-default.png"
        click $MESSAGE_HEADER
        import -window root "$out/monitor-message-clicked.png"
        click $SETUP_BUTTON
        import -window root "$out/monitor-setup.png"
        xdotool key Escape
        sleep 0.5
        click $ABOUT_BUTTON
        import -window root "$out/monitor-about.png"
        xdotool key Escape
        sleep 0.5
        kill -TERM "$mon" 2>/dev/null || true
        wait "$mon" 2>/dev/null || true
    ' _ "$out"
ls -1 "$out"/monitor-*.png
