#!/bin/sh
# fuzz_watchdog.sh PID PROGRESS SECONDS [remove]
# Follows a fuzz session (process PID) through its progress file, which names the seed
# of the running call or says "done". Prints the seed when the session dies before it is
# done (a crash) or when one call runs longer than SECONDS (a hang; the session is then
# killed, as a plug-in call cannot be interrupted from inside the host). With "remove",
# the progress file is removed once the session is done.
pid=$1
progress=$2
limit=$3
if [ "${4:-}" = remove ]; then
    trap 'rm -f "$progress"' EXIT
fi
last=""
since=$(date +%s)
while kill -0 "$pid" 2>/dev/null; do
    now=$(cat "$progress" 2>/dev/null)
    case "$now" in done*) exit 0 ;; esac
    t=$(date +%s)
    if [ "$now" != "$last" ]; then
        last=$now
        since=$t
    elif [ $((t - since)) -ge "$limit" ]; then
        echo "fuzz: HANG: the call of $now did not return within $limit s" >&2
        kill -KILL "$pid"
        exit 1
    fi
    sleep 1
done
now=$(cat "$progress" 2>/dev/null)
case "$now" in done*) exit 0 ;; esac
echo "fuzz: CRASH: the host died during the call of $now" >&2
exit 1
