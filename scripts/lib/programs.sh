# Runs test programs side by side, each with a time limit and a log of its
# own, and reports them. Sourced by scripts/test-tsan.sh and
# scripts/test-programs.sh, which set first:
#   programs_label    the word that starts each line ("tsan")
#   programs_logs     an empty folder for the logs
#   programs_timeout  seconds a program may take before it is stopped
# A program that outlives its limit gets SIGTERM, its process group with
# it, and SIGKILL 10 s later. GoogleTest writes out each "[ RUN ]" line at
# once, so the log of a program stopped there ends with the test it was in.

# programs_run <key> <name> <folder> <command...>: runs one program in
# <folder> and prints its line with its seconds.
programs_run() {
  local key=$1 name=$2 dir=$3 rc=0 start end took why
  shift 3
  start=${EPOCHREALTIME/./}
  (cd "$dir" && exec timeout -k 10 "$programs_timeout" "$@") \
    </dev/null >"$programs_logs/$key.log" 2>&1 || rc=$?
  end=${EPOCHREALTIME/./}
  took=$(((end - start) / 100000))
  took="$((took / 10)).$((took % 10)) s"
  if ((rc == 0)); then
    echo "$programs_label: $name passed ($took)"
    return 0
  fi
  # timeout's own status for a program it stopped: 124, or 137 after SIGKILL.
  if ((rc == 124 || rc == 137)); then
    why="stopped at the time limit of $programs_timeout s"
  else
    why="exit status $rc"
  fi
  echo "$name: $why" >"$programs_logs/$key.failed"
  echo "$programs_label: $name FAILED ($took, $why)"
}

# programs_wait_slot <slots>: returns once fewer than <slots> programs run.
programs_wait_slot() {
  while (($(jobs -rp | wc -l) >= $1)); do wait -n || true; done
}

# programs_report <count>: shows the log of each failed program whole, then
# the closing count; fails if any program did.
programs_report() {
  local total=$1 failed=0 f
  for f in "$programs_logs"/*.failed; do
    [[ -e "$f" ]] || continue
    echo "---- $programs_label: $(cat "$f") ----"
    cat "${f%.failed}.log"
    failed=$((failed + 1))
  done
  echo "$programs_label: $((total - failed)) passed, $failed failed"
  ((failed == 0))
}
