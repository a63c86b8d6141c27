#!/usr/bin/env bash
# Starts the development page on http://localhost:3000 and the program on it.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/dev/src/vorn-ai-desktop
