#!/usr/bin/env bash
# Screenshots of the daemon's main window on a virtual screen, running the
# example configuration with its window shown (AUTOSTARTSTATE=1): once at
# the window's smallest size and once widened. The pictures land in
# build/screenshots/ (main-window-min.png, main-window-wide.png).
# Builds first when the daemon is missing. Needs xvfb and imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bin/brvd-nont ] || bash scripts/build.sh
out="$PWD/build/screenshots"
mkdir -p "$out"

# shoot NAME WIDTH_TWIPS HEIGHT_TWIPS
shoot() {
    local name=$1 width=$2 height=$3
    local work
    work=$(mktemp -d "${TMPDIR:-/tmp}/brv-shot.XXXXXX")
    mkdir -p "$work"/{inbox,outbox,rejected,logs,registry,runtime}
    chmod 700 "$work/runtime" "$work/registry"
    sed -e "s|@WORK@|$work|g" -e 's/^AUTOSTARTSTATE=.*/AUTOSTARTSTATE=1/' examples/brv5.ini > "$work/brv5.ini"
    # The stored layout the daemon applies at its load: place, size and
    # column widths in twips (15 per pixel).
    printf '%s\n' '# Software\Corvath\Brimvale\Daemon' \
        'LogWindowTop=450' 'LogWindowLeft=450' "LogWindowWidth=$width" "LogWindowHeight=$height" \
        'LogColumn1Width=1800' 'LogColumn2Width=6000' 'ShowLP=False' \
        > "$work/registry/software#corvath#brimvale#daemon.reg"
    BRIMVALE_REGISTRY="$work/registry" XDG_RUNTIME_DIR="$work/runtime" \
        xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
            work=$1 shot=$2
            "$PWD/build/bin/brvd-nont" "$work/brv5.ini" >"$work/daemon.out" 2>&1 &
            pid=$!
            sleep 4
            # A few files for the Dirsifter, so the log shows its work.
            for f in report.pdf invoice-2024.xlsx notes.txt; do echo sample > "$work/inbox/$f"; done
            sleep 7
            import -window root "$shot.raw.png"
            kill -TERM "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        ' _ "$work" "$out/$name"
    # The screen is black around the window: cut it away, keep a margin.
    convert "$out/$name.raw.png" -trim +repage -bordercolor '#202020' -border 8 "$out/$name.png"
    rm -f "$out/$name.raw.png"
    rm -rf "$work"
    echo "$out/$name.png"
}

shoot main-window-min 8070 2745
shoot main-window-wide 15000 7800
