#!/usr/bin/env bash
# Random argument lists through the four plug-ins, in one octave-cli session per stretch:
#   bash scripts/fuzz.sh N SEED
# runs the fuzz calls of seeds SEED .. SEED+N-1 (tests/host/fuzz_args.m; the same seed is the
# same call everywhere) and prints the seed of every call that crashes the host, hangs (runs
# longer than FUZZ_LIMIT seconds, default 60) or returns status 0 with NaN or Inf. After a crash
# or a hang it goes on with the next seed in a new session.
# Needs the plug-ins built (build/plugins, or KIRVO_PLUGIN_DIR).
set -uo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
    echo "usage: $0 N SEED" >&2
    exit 2
fi
count=$1
first=$2
plugins=${KIRVO_PLUGIN_DIR:-$PWD/build/plugins}
limit=${FUZZ_LIMIT:-60}
progress=$(mktemp /tmp/kirvo-fuzz.XXXXXX)
log=$(mktemp /tmp/kirvo-fuzz-log.XXXXXX)
trap 'rm -f "$progress" "$log"' EXIT

last=$((first + count))
seed=$first
bad=()
while [ "$seed" -lt "$last" ]; do
    echo "seed $seed" >"$progress"
    { octave-cli --no-gui --norc --no-history --quiet --eval "
      addpath('$plugins'); addpath('$PWD/tests/host');
      [f, c] = fuzz_replay($seed, $((last - seed)), 'progress', '$progress', 'limit', $limit);
      printf('fuzz: %d calls: %d refused, %d status 0, %d failed status\n', ...
             c.refused + c.succeeded + c.failed, c.refused, c.succeeded, c.failed);" \
        2>&1 | tee "$log" | grep --line-buffered -E '^fuzz: '; } 2>/dev/null
    grep -oE '^fuzz: FAIL seed [0-9]+' "$log" | while read -r _ _ _ s; do echo "$s"; done >>"$progress.bad"
    state=$(cat "$progress")
    case "$state" in
    done*) break ;;
    seed*)
        s=${state#seed }
        grep -E '^fuzz: (CRASH|HANG)' "$log" >/dev/null || echo "fuzz: CRASH: the host died during the call of seed $s"
        echo "$s" >>"$progress.bad"
        seed=$((s + 1))
        ;;
    *) echo "fuzz: no progress record; stopping" >&2; break ;;
    esac
done
if [ -s "$progress.bad" ]; then
    echo "fuzz: failing seeds: $(sort -n "$progress.bad" | tr '\n' ' ')"
    rm -f "$progress.bad"
    exit 1
fi
rm -f "$progress.bad"
echo "fuzz: no failures in seeds $first .. $((last - 1))"
