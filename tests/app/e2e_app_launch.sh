#!/usr/bin/env bash
# The application as the user meets it, on a virtual display with a window manager, a D-Bus
# session and a tray host:
#   e2e_app_launch.sh path/to/quorlfennet
# Run through tests/support/isolated-home and `tests/support/with-xvfb --wm --dbus`.
#  - the first copy puts its item in the tray, registers its autostart entry and drops the panel;
#  - a second copy says so, brings the first forward and ends without a tray item of its own;
#  - Super+Control toggles the panel from outside the application;
#  - "Quit" in the tray item's menu ends the first copy cleanly, as SIGTERM ends the next one.
set -euo pipefail

exe=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/e2e-app.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}

# wait_until SECONDS command...: polls the command every 0.1 s.
wait_until() {
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}
has_line() { grep -qF -- "$2" "$1"; }
alive() { kill -0 "$1" 2>/dev/null; }
exited() { ! alive "$1"; }

# The viewable windows of a process that are at most (or more than) 64 points wide: its tray item
# and its panel.
viewable_windows() {
  local pid=$1 which=$2 w width
  for w in $(xdotool search --pid "$pid" 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
    width=$(xwininfo -id "$w" | awk '/Width:/ {print $2}')
    if [ "$which" = tray ] && [ "$width" -le 64 ]; then echo "$w"; fi
    if [ "$which" = panel ] && [ "$width" -gt 64 ]; then echo "$w"; fi
  done
}
has_tray_item() { [ -n "$(viewable_windows "$1" tray)" ]; }
panel_shown() { [ -n "$(viewable_windows "$1" panel)" ]; }
panel_hidden() { ! panel_shown "$1"; }

# summon_chord PREDICATE ARGS...: presses the chord and holds it until the predicate holds.
summon_chord() {
  local status=0
  xdotool keydown super keydown ctrl
  wait_until 5 "$@" || status=1
  xdotool keyup ctrl keyup super
  return $status
}
# While the panel is put away, the only wide window of the first copy is the tray item's menu.
menu_shown() { panel_shown "$1"; }

socket="$XDG_RUNTIME_DIR/com.quorlfennet.app.socket"
entry="$XDG_CONFIG_HOME/autostart/com.quorlfennet.app.desktop"

trayer --edge top --align right --widthtype request --height 24 --SetDockType true >/dev/null 2>&1 &
pids+=($!)
wait_until 5 xdotool search --class trayer >/dev/null || fail "no tray host"

# The first copy.
"$exe" >"$work/first.log" 2>&1 &
first=$!
pids+=("$first")
wait_until 10 has_line "$work/first.log" "🎯 Tapsel: Registered as login item" || fail "first copy did not finish launching"
[ -f "$entry" ] || fail "no autostart entry at $entry"
grep -qxF "Exec=\"$(readlink -f "$exe")\"" "$entry" || fail "autostart entry does not start $exe: $(cat "$entry")"
[ -S "$socket" ] || fail "first copy holds no socket at $socket"
wait_until 10 has_tray_item "$first" || fail "first copy has no tray item"
# Onboarding is not complete: the panel drops down by itself.
wait_until 5 panel_shown "$first" || fail "panel not shown at launch"

# The second copy.
"$exe" >"$work/second.log" 2>&1 &
second=$!
pids+=("$second")
wait_until 10 exited "$second" || fail "second copy did not end"
wait "$second" || fail "second copy ended with status $?"
has_line "$work/second.log" "🎯 Quorl Fennet: another instance is already running — quitting this one" \
  || fail "second copy did not say why it quit"
! has_line "$work/second.log" "🎯 Tapsel: Starting..." || fail "second copy went on launching"
alive "$first" || fail "first copy ended"
has_tray_item "$first" || fail "first copy lost its tray item"
panel_shown "$first" || fail "first copy's panel went away"

# The summon chord, pressed with another application in front.
summon_chord panel_hidden "$first" || fail "summon chord did not hide the panel"
summon_chord panel_shown "$first" || fail "summon chord did not show the panel again"

# Quit from the tray item's menu: right click, first entry. The panel is put away first, so that
# nothing of it lies over the item.
summon_chord panel_hidden "$first" || fail "summon chord did not hide the panel"
tray=$(viewable_windows "$first" tray | head -1)
xdotool mousemove --window "$tray" 11 11 click 3
wait_until 15 menu_shown "$first" || fail "no menu on the tray item"
# It stays until the user picks an entry.
for _ in $(seq 10); do menu_shown "$first" || fail "the tray item's menu closed by itself"; sleep 0.1; done
xdotool key Down Return
wait_until 10 exited "$first" || fail "quit from the tray did not end the first copy"
wait "$first" || fail "first copy ended with status $?"
[ ! -e "$socket" ] || fail "first copy left its socket behind"

# The next start finds the login item enabled and nothing running; SIGTERM ends it cleanly.
"$exe" >"$work/third.log" 2>&1 &
third=$!
pids+=("$third")
wait_until 10 has_line "$work/third.log" "🔥 Summon hotkey ACTIVE" || fail "third copy did not launch"
# The panel drops down after the launch has looked at the login item, its last step.
wait_until 5 panel_shown "$third" || fail "panel not shown at the third launch"
! has_line "$work/third.log" "login item" || fail "login item registered again although enabled"
kill -TERM "$third"
wait_until 10 exited "$third" || fail "SIGTERM did not end the third copy"
wait "$third" || fail "third copy ended with status $? after SIGTERM"
[ ! -e "$socket" ] || fail "third copy left its socket behind"

echo "PASS"
