#!/usr/bin/env bash
# Screenshots of the windows at their default places (a fresh settings
# store) on a virtual screen with a window manager (openbox) and a panel
# with a notification area (trayer) that starts after the daemon: the main
# window with the launch pad, the activity monitor, and the remote monitor.
# The pictures land in build/screenshots/places-*.png.
# Needs xvfb, openbox, trayer, xdotool and imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bin/brvd-nont ] || bash scripts/build.sh
for tool in xvfb-run openbox trayer xdotool import; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install xvfb openbox trayer xdotool imagemagick)"; exit 1; }
done
out="$PWD/build/screenshots"
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/brv-places.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{inbox,outbox,rejected,logs,registry,runtime,config}
chmod 700 "$work/runtime" "$work/registry"
sed -e "s|@WORK@|$work|g" -e 's/^AUTOSTARTSTATE=.*/AUTOSTARTSTATE=1/' examples/brv5.ini > "$work/brv5.ini"
# Only the activity monitor's columns are stored: every place is the default.
printf '%s\n' '# Software\Corvath\Brimvale\Daemon' 'MonitorSetup=11111111' \
    > "$work/registry/software#corvath#brimvale#daemon.reg"

BRIMVALE_REGISTRY="$work/registry" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" \
    xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
        work=$1 out=$2
        openbox >/dev/null 2>&1 &
        sleep 1
        "$PWD/build/bin/brvd-nont" "$work/brv5.ini" >"$work/daemon.out" 2>&1 &
        daemon=$!
        sleep 4
        # The panel comes after the daemon, as it often does at log-in.
        trayer --edge bottom --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
        sleep 6
        for f in report.pdf notes.txt; do echo sample > "$work/inbox/$f"; done
        sleep 3
        import -window root "$out/places-main-and-launchpad.png"
        # The activity monitor through the toolbar button "Toggle Monitor".
        # The main window sits at its default place, the top left corner.
        xdotool mousemove "${MONITOR_BUTTON_X:-264}" "${MONITOR_BUTTON_Y:-37}"
        sleep 0.5
        xdotool click 1
        sleep 2
        import -window root "$out/places-activity-monitor.png"
        kill -TERM "$daemon" 2>/dev/null || true
        wait "$daemon" 2>/dev/null || true
        "$PWD/build/bin/BrimvaleMon" >"$work/monitor.out" 2>&1 &
        mon=$!
        sleep 4
        import -window root "$out/places-monitor.png"
        kill -TERM "$mon" 2>/dev/null || true
        wait "$mon" 2>/dev/null || true
        grep -i "tray" "$work/logs/System.log" || true
    ' _ "$work" "$out"
ls -1 "$out"/places-*.png
