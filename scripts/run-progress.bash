# Sourced by scripts/run: the terminal's view of what setup and the builds print.
# Expects $log (the file every line goes to) and $log_shown (its name as the terminal shows it).

# Reads what setup and the builds print: every line into the log; on the terminal a line when a
# stage begins and the build's count of steps with the step that runs, in place on a terminal,
# else at the first step and at each further quarter of them.
show_progress() {
  local line on_tty="" width=100 steps="" quarter=-1 done_steps=0 total=0 configuring=""
  if [ -t 1 ]; then
    on_tty=1
    # The terminal's size from the terminal itself: inside a command substitution standard output
    # is a pipe, which has none (tput then answers 80 whatever the width). Fd 3 is this
    # function's standard output, the terminal.
    local size=""
    { size=$(stty size <&3 2>/dev/null) || size=""; } 3>&1
    [[ ${size#* } =~ ^[1-9][0-9]*$ ]] && width=${size#* }
  fi
  while IFS= read -r line; do
    printf '%s\n' "$line" >> "$log"
    case "$line" in
      "setup: installing "*)
        echo "[run] ${line#setup: }: the installer's output is in $log_shown" ;;
      "[build] front end: building")
        echo "[run] building the front end (its output is in $log_shown)" ;;
      "-- "*)
        [ -n "$configuring" ] || echo "[run] configuring the build (its output is in $log_shown)"
        configuring=1 ;;
      \[[0-9]*/[0-9]*\]\ *)
        done_steps=${line#\[}; done_steps=${done_steps%%/*}
        total=${line#*/}; total=${total%%]*}
        [ "$done_steps" -gt 0 ] || continue
        if [ -z "$steps" ]; then
          steps=1
          [ -n "$on_tty" ] || echo "[run] building: $total steps (their output is in $log_shown)"
        fi
        local text="[run] building $done_steps/$total: ${line#*] }"
        if [ -n "$on_tty" ]; then
          printf '\r\033[K%s' "${text:0:$((width - 1))}"
        elif [ $((done_steps * 4 / total)) -gt "$quarter" ]; then
          quarter=$((done_steps * 4 / total))
          echo "$text"
        fi ;;
    esac
  done
  if [ -n "$steps" ]; then
    [ -z "$on_tty" ] || printf '\r\033[K'
    if [ "$done_steps" -eq 1 ]; then echo "[run] built: 1 step"; else echo "[run] built: $done_steps steps"; fi
  fi
}
