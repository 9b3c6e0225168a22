#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless under a
# private D-Bus session.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
cd build
exec dbus-run-session -- ctest --output-on-failure -j"$(nproc)" --timeout 300
