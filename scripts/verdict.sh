# Sourced by the scripts that hold figures to targets.
missed=0

# verdict VALUE LIMIT: ends the line with "met" or "MISSED" (remembered in
# $missed for the exit status; so it runs in the script's shell, not in a
# substitution).
verdict() {
  if awk -v v="$1" -v l="$2" 'BEGIN { exit !(v <= l) }'; then
    echo "met"
  else
    missed=1
    echo "MISSED"
  fi
}
