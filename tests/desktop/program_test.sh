#!/usr/bin/env bash
# The desktop program as a user meets it, on a virtual display with a private session bus and
# keyring (run by tests/with-keyring.sh under xvfb-run): the first start shows the login page;
# with no tray host, starting it again brings back the running copy's closed window and ends;
# once a host runs, the tray's menu, clicked over D-Bus, brings back a closed window and quits
# with code 0; a login typed into the page reaches the folder set-up screen, and when the web
# process that draws the page ends (as when it crashes), the page comes back and answers the
# keyboard; Shift+Tab goes round the controls of a modal dialog of the main screen, whose focus
# ring shows while the keyboard is in use, and a click on the dimmed layer around it leaves the
# focus in it; a web process that ends again and again leaves a message whose button loads the
# page again; a start that cannot open its state database, or cannot build the application (no
# display, a session bus that refuses it its name), says why and ends.
#   program_test.sh ORVELLA ORVELLA_DEVSERVER SCREENSHOT_DIR
set -euo pipefail
program=$1
devserver=$2
shots=$3
mkdir -p "$shots"

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache XDG_CONFIG_HOME=$tmp/config
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
data=$XDG_DATA_HOME/ru.orvella.desktop

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Retries "$@" every half second for up to $1 seconds.
retry() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.5
  done
}

visible_window() { xdotool search --onlyvisible --name '^Orvella$' 2>/dev/null | head -n 1; }
has_window() { [ -n "$(visible_window)" ]; }
no_window() { [ -z "$(visible_window)" ]; }

# Takes a screenshot of the window into $shots/$1.png and prints the texts read off it.
screen_text() {
  local window
  window=$(visible_window)
  [ -n "$window" ] || return 1
  import -window "$window" -resize 200% "$shots/$1.png" 2>/dev/null || return 1
  OMP_THREAD_LIMIT=1 tesseract "$shots/$1.png" - -l rus --psm 6 2>/dev/null
}

# Succeeds when every text after the name is read off the window.
screen_shows() {
  local text
  text=$(screen_text "$1") || return 1
  shift
  for word in "$@"; do
    grep -qF -- "$word" <<<"$text" || return 1
  done
}

# Succeeds when none of the texts after the name is read off the window any more.
screen_lacks() {
  local text
  text=$(screen_text "$1") || return 1
  shift
  for word in "$@"; do
    grep -qF -- "$word" <<<"$text" && return 1
  done
  return 0
}

# Clicks the middle of the first word read off the window that begins with $1. White words on
# the accent colour are read from a second copy turned to black on white.
click_word() {
  local window at=
  window=$(visible_window)
  [ -n "$window" ] || return 1
  import -window "$window" -resize 200% "$tmp/click.png" 2>/dev/null || return 1
  convert "$tmp/click.png" -colorspace gray -threshold 70% -negate "$tmp/click-white.png" || return 1
  for shot in "$tmp/click.png" "$tmp/click-white.png"; do
    at=$(OMP_THREAD_LIMIT=1 tesseract "$shot" - -l rus --psm 11 tsv 2>/dev/null |
      awk -F'\t' -v word="$1" 'index($12, word) == 1 { print int(($7 + $9 / 2) / 2), int(($8 + $10 / 2) / 2); exit }')
    [ -z "$at" ] || break
  done
  [ -n "$at" ] || return 1
  # shellcheck disable=SC2086  # the two coordinates
  xdotool mousemove --window "$window" $at click 1
}

# The middle line (y) of the focus ring drawn in the window: the box of its pixels in the accent
# colour, which nothing dimmed behind a dialog shows. Fails while no such ring is drawn.
ring_y() {
  local box
  import -window "$(visible_window)" "$tmp/ring.png" 2>/dev/null || return 1
  box=$(convert "$tmp/ring.png" -fuzz 10% -fill black +opaque '#00b0ff' -format '%@' info: 2>/dev/null)
  [[ $box =~ ^[0-9]+x([0-9]+)\+[0-9]+\+([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -gt 0 ] || return 1
  echo $((BASH_REMATCH[2] + BASH_REMATCH[1] / 2))
}
# Succeeds when the ring is drawn around the line $1, give or take its soft edges.
ring_at() {
  local y
  y=$(ring_y) && [ "$y" -ge $(($1 - 4)) ] && [ "$y" -le $(($1 + 4)) ]
}

# The tray: the item that the StatusNotifier host knows, and its menu over dbusmenu.
tray_click() {
  local label=$1
  local item service path menu layout id
  item=$(gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems)
  item=$(grep -o "'[^']*'" <<<"$item" | head -n 1 | tr -d "'")
  [ -n "$item" ] || fail "no tray item is registered"
  service=${item%%/*}
  if [[ $item == */* ]]; then
    path=/${item#*/}
  else  # registered by its bus name alone: the watcher knows the item's object
    path=$(gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
      --method org.kde.StatusNotifierWatcher.GetObjectPathForItemName "$item" | grep -o "'[^']*'" | tr -d "'")
  fi
  menu=$(gdbus call --session --dest "$service" --object-path "$path" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu | grep -o "'[^']*'" | tr -d "'")
  layout=$(gdbus call --session --dest "$service" --object-path "$menu" --method com.canonical.dbusmenu.GetLayout 0 "int32 -1" "@as []")
  id=$(grep -oP "<\(\d+, \{'label': <'\Q$label\E'>" <<<"$layout" | grep -oP '\d+' | head -n 1)
  [ -n "$id" ] || fail "no tray item \"$label\" in $layout"
  # "Выйти из программы" may end the program before it answers the call.
  gdbus call --session --dest "$service" --object-path "$menu" --method com.canonical.dbusmenu.Event \
    "$id" clicked '<0>' 0 >/dev/null 2>&1 || true
}
# The web process that draws the page, a child of the program.
web_process() { pgrep -P "$app" -f '/WebKitWebProcess( |$)'; }
# Ends that web process as a crash does, and prints its id.
end_web_process() {
  local pid
  pid=$(web_process) || return 1
  kill -KILL "$pid"
  echo "$pid"
}
# Succeeds once a web process other than $1 draws the page.
web_process_other_than() {
  local pid
  pid=$(web_process) && [ "$pid" != "$1" ]
}

tray_registered() {
  gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems \
    2>/dev/null | grep -q "'"
}

start_program() {
  "$program" &
  app=$!
  pids+=("$app")
}
# Waits for the program to end and checks its exit code.
ends_with() {
  local code=0
  wait "$app" || code=$?
  [ "$code" -eq "$1" ] || fail "the program ended with $code, not $1"
}

openbox >/dev/null 2>&1 &  # a window manager: closing the window is asked as from its title bar
pids+=($!)
"$devserver" --seed demo >"$tmp/devserver.out" &
pids+=($!)
retry 20 grep -q '^address: ' "$tmp/devserver.out" || fail "the reference server did not start"
address=$(sed -n 's/^address: //p' "$tmp/devserver.out")

# No StatusNotifier host at first, as on desktops without one: starting the program again is
# then the way back to a closed window.
echo "first start: the login page"
start_program
retry 60 has_window || fail "no window"
retry 60 screen_shows login Вход Почта Пароль || fail "the login page is not on the screen"

echo "closing the window hides it; the program runs on"
wmctrl -c Orvella
retry 20 no_window || fail "the window is still shown after closing"
sleep 1
kill -0 "$app" || fail "closing the window ended the program"

echo "starting the program again brings back the running copy's window and ends with 0"
code=0
timeout 60 "$program" || code=$?
[ "$code" -eq 0 ] || fail "the second start ended with $code, not 0"
retry 20 has_window || fail "the second start did not bring back the window"
kill -0 "$app" || fail "the running copy ended"
[ "$(xdotool search --onlyvisible --name '^Orvella$' | wc -l)" -eq 1 ] || fail "more than one window is shown"
owner=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID ru.orvella.desktop)
[ "$owner" = "(uint32 $app,)" ] || fail "the running copy does not own its name on the bus: $owner"

echo "with a tray host, the tray brings the window back and quits"
kill "$app"  # the copy without a tray: a stop signal ends it as the tray's quit does
ends_with 0
status-notifier-watcher >/dev/null 2>&1 &
pids+=($!)
start_program
retry 60 has_window || fail "no window at the start with a tray host"
retry 30 tray_registered || fail "the tray icon never registered"
wmctrl -c Orvella
retry 20 no_window || fail "the window is still shown after closing"
tray_click "Открыть Orvella"
retry 20 has_window || fail "\"Открыть Orvella\" did not show the window"
tray_click "Выйти из программы"
ends_with 0

echo "a login through the page reaches the folder set-up"
sqlite3 "$data/state.db" "INSERT OR REPLACE INTO config (key, value) VALUES ('server', '$address')"
start_program
retry 60 has_window || fail "no window at the second start"
retry 60 screen_shows login-again Вход || fail "the login page is not on the screen"
window=$(visible_window)
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
# Real key presses go to the focused field: "Почта", then Tab to "Пароль".
type_login() {
  xdotool type --delay 20 "demo@orvella.test"
  xdotool key Tab
  xdotool type --delay 20 "demo-password"
}
# A click into "Почта" first (at the window's size the field lies 155 pixels from the top).
xdotool mousemove --window "$window" 220 155 click 1
type_login
# Enter sends the form; on a busy machine a key press can be lost, so it is pressed again.
submit_until() {
  for _ in 1 2 3; do
    xdotool key Return
    retry 20 "$@" && return 0
  done
  return 1
}
submit_until screen_shows code Код || fail "the code step did not come"

echo "the page comes back when its web process ends, and answers the keyboard"
ended=$(end_web_process) || fail "the window has no web process"
retry 120 web_process_other_than "$ended" || fail "the window did not load its page again after its web process ended"
# The window still shows the code step until the page that comes back draws the login page.
retry 120 screen_shows login-back Вход Почта || fail "the page did not come back after its web process ended"
# The page puts the keyboard into "Почта" itself.
type_login
submit_until screen_shows code-again Код || fail "the page that came back did not answer the keyboard"
xdotool type --delay 20 "123456"
email_stored() { [ "$(sqlite3 "$data/state.db" "SELECT value FROM config WHERE key = 'email'")" = demo@orvella.test ]; }
submit_until email_stored || fail "the login did not reach the core"
retry 30 screen_shows setup Папка || fail "the folder set-up screen did not come"

echo "Shift+Tab goes round a modal dialog's own controls, whose focus ring shows while the keyboard is in use"
retry 30 click_word Начать || fail "no \"Начать синхронизацию\" on the set-up screen"
retry 60 screen_shows main Сейф || fail "the main screen did not come"
retry 30 click_word Резервная || fail "no tab \"Резервная копия\""
retry 30 click_word Выбрать || fail "no \"Выбрать, что копировать\" on the backup tab"
retry 30 screen_shows dialog "Что копировать" || fail "the dialog \"Что копировать\" did not open"
# The dialog holds "Другая папка…", which has the focus, and "Закрыть" below it. This web view
# names Shift+Tab "Unidentified"; the focus ring must still go round these two only: from the
# first down to the last, then up and down again. A focus behind the dialog draws no ring
# over the dimmed page.
xdotool mousemove --window "$(visible_window)" 460 10  # off the page: no button shows its hover
retry 20 ring_y >/dev/null || fail "no focus ring in the dialog"
first=$(ring_y)
below_first() {
  local y
  y=$(ring_y) && [ "$y" -gt $((first + 8)) ]
}
xdotool key --delay 60 shift+Tab
retry 20 below_first || fail "Shift+Tab from the dialog's first control did not go round to its last"
last=$(ring_y)
for y in "$first" "$last" "$first" "$last"; do
  xdotool key --delay 60 shift+Tab
  retry 20 ring_at "$y" || fail "Shift+Tab took the focus out of the dialog's two controls"
done
# The mouse pressed on "Другая папка…" (and let go off the page, so that it does not act) takes
# the focus there without a ring, which this web view would not show again for a key alone: a
# key brings it back.
xdotool mousemove --window "$(visible_window)" 220 "$first" mousedown 1 \
  mousemove --window "$(visible_window)" 460 10 mouseup 1
no_ring() { ! ring_y >/dev/null; }
retry 20 no_ring || fail "the focus ring shows while the mouse is in use"
xdotool key shift
retry 20 ring_at "$first" || fail "a key after the mouse did not show the focus ring again"
# A click on the dimmed layer above the box leaves the focus on "Другая папка…", where a key
# shows its ring again and Escape still closes the dialog; this web view would give it to the
# page's body.
xdotool mousemove --window "$(visible_window)" 220 8 click 1 mousemove --window "$(visible_window)" 460 10
retry 20 no_ring || fail "the focus ring shows after a click on the dimmed layer"
xdotool key shift
retry 20 ring_at "$first" || fail "a click on the dimmed layer took the focus out of the dialog"
xdotool key Escape
retry 20 screen_lacks dialog-closed "Что копировать" || fail "Escape after Shift+Tab and a click on the dimmed layer did not reach the dialog"

echo "a web process that ends again and again leaves a message whose button loads the page again"
stopped() { screen_shows stopped "перестало отвечать" "Попробовать снова"; }
ended=
reloaded_or_stopped() { web_process_other_than "$ended" || stopped; }
kills=0
until stopped; do
  [ $kills -lt 3 ] || fail "the window kept loading its page again after three ends of its web process in a row"
  ended=$(end_web_process) || fail "the window has no web process, yet shows no message"
  kills=$((kills + 1))
  retry 120 reloaded_or_stopped || fail "the window neither loaded its page again nor said why after its web process ended"
done
! web_process >/dev/null || fail "the window loads its page again behind its message"
retry 60 click_word Попробовать || fail "no \"Попробовать снова\" in the message"
retry 120 web_process >/dev/null || fail "\"Попробовать снова\" did not load the page again"
# The window shows the page as it was drawn last until the page that comes back answers.
opens_dialog() { click_word Выбрать && retry 30 screen_shows dialog-again "Что копировать"; }
retry 180 opens_dialog || fail "the page did not come back with \"Попробовать снова\""
xdotool key Escape
retry 20 screen_lacks dialog-closed-again "Что копировать" || fail "the page that came back did not answer the keyboard"
tray_click "Выйти из программы"
ends_with 0

echo "a start that cannot open its state database says why and ends"
rm -f "$data/state.db" "$data/state.db-wal" "$data/state.db-shm"
mkdir "$data/state.db"
start_program
dialog_shown() { xdotool search --onlyvisible --name '^Orvella$' >/dev/null 2>&1; }
retry 30 dialog_shown || fail "no dialog"
import -window root "$shots/failed-start.png"
xdotool key Return
ends_with 1

echo "a start that cannot build the application says why and ends"
code=0
env -u DISPLAY -u WAYLAND_DISPLAY "$program" 2>"$tmp/no-display.err" || code=$?
[ "$code" -eq 1 ] || fail "a start without a display ended with $code, not 1"
grep -qF "запуск Orvella: cannot open display" "$tmp/no-display.err" || fail "no display: $(cat "$tmp/no-display.err")"
# A session bus whose policy refuses the program its name.
cat >"$tmp/refusing-bus.conf" <<BUS
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <deny own="ru.orvella.desktop"/>
  </policy>
</busconfig>
BUS
dbus-daemon --nofork --config-file="$tmp/refusing-bus.conf" --print-address=3 3>"$tmp/refusing-bus.address" &
pids+=($!)
retry 10 test -s "$tmp/refusing-bus.address" || fail "the refusing session bus did not start"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$tmp/refusing-bus.address") "$program" 2>"$tmp/refused.err" &
app=$!
pids+=("$app")
retry 30 dialog_shown || fail "no dialog when the bus refuses the name"
import -window root "$shots/refused-name.png"
xdotool key Return
ends_with 1
grep -qF "запуск Orvella: " "$tmp/refused.err" || fail "a refused name: $(cat "$tmp/refused.err")"
echo "passed"
