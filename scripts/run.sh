#!/usr/bin/env bash
# Installs what the client needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --target vimbalaplink
exec ./build/host/app/vimbalaplink
