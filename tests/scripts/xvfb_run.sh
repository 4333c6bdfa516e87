#!/usr/bin/env bash
# Runs a window test under Xvfb with the xcb platform: the fonts and metrics
# of a real display. Exit 77 (skipped) when xvfb-run is not installed.
set -euo pipefail
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "SKIP: xvfb-run is not installed (scripts/install-deps installs xvfb); windows not checked on a real display"
  exit 77
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" env QT_QPA_PLATFORM=xcb "$@"
