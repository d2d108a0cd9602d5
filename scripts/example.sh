#!/usr/bin/env bash
# Installs what is missing, builds the plug-ins and runs an example simulation of Quorvan with data
# in GNU Octave, printing the status, the log-likelihood and its gradient.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target Quorvan Quorvan_logp >/dev/null
octave-cli --no-gui --norc --no-history --quiet --eval "addpath('$PWD/build/plugins'); run('$PWD/matlab/example.m')"
