#!/usr/bin/env bash
# Runs a command of a loopback benchmark ahead of the machine's other work, keeping its process id:
#   setsid bash bench/common/prioritized.sh NICE COMMAND...
# Under setsid the command has a session of its own, and so (where the kernel groups sessions for
# scheduling, sched_autogroup) a scheduling group of its own; NICE goes to that group and to the
# command. Otherwise a compiler on the same core, in a group of its own with the same weight,
# takes half of that core whatever the command's own nice. Without the rights for it the command
# runs all the same (nice says so once).
nice=$1
shift
echo "$nice" >/proc/self/autogroup 2>/dev/null || true
exec nice -n "$nice" "$@"
