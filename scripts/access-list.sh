#!/usr/bin/env bash
# The access-list tool of a build tree (README.md, "remote monitor"): bash scripts/access-list.sh deny|grant [LIST]
exec "$(dirname -- "${BASH_SOURCE[0]}")/../build/bin/brv-access-list" "$@"
