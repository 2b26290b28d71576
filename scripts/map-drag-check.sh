#!/usr/bin/env bash
# One real drag on the network map: the app of a build runs on a virtual X display (Xvfb) with a
# household of one person ("Mia") and one unassigned device ("Laptop"); the X pointer (xdotool)
# presses on the device's node, moves onto Mia's node and lets go, through the platform's real
# drag and drop; the store must then hold Mia as the laptop's person. The app runs without a
# network (a namespace of its own), so no scan adds devices and the layout is the known one: the
# laptop left of the router, Mia right of it, on one line.
#
# Usage: scripts/map-drag-check.sh [build-dir]   (default build/debug). Needs Xvfb, xdotool,
# sqlite3 and unshare (root); says "skipped" and succeeds without them. MAP_DRAG_SHOT=file.png
# keeps pictures of the screen before the drag and after a failure.
set -euo pipefail

build=${1:-build/debug}
app=$build/Hearthwall/app/Hearthwall
for tool in Xvfb xdotool sqlite3 unshare python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 0; }
done
[ -x "$app" ] || { echo "no app at $app"; exit 1; }
unshare -n true 2>/dev/null || { echo "skipped: no network namespace"; exit 0; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME/Hearthwall" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# No lock prompt (there is no polkit agent here), no setup sheet over the map, no tray window.
cat >"$XDG_CONFIG_HOME/Hearthwall/com.velm.Hearthwall.json" <<'JSON'
{"app.lockEnabled": false, "app.onboardingCompleted": true, "app.showInMenuBar": false,
 "app.migratedLegacySettings": true}
JSON

display=:$((100 + $$ % 100))
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

store=$XDG_DATA_HOME/Hearthwall/Hearthwall.store
start_app() {
  unshare -n "$app" >"$work/app.log" 2>&1 &
  pids+=($!)
  app_pid=$!
  for _ in $(seq 100); do xdotool search --name '^Hearthwall$' >/dev/null 2>&1 && return 0; sleep 0.2; done
  echo "the app's window did not appear"; cat "$work/app.log"; exit 1
}
stop_app() {
  kill "$app_pid"
  wait "$app_pid" || true
}

# The first start makes the store; the household goes in while the app is away.
start_app
stop_app
mia=$(python3 -c 'import uuid; print(str(uuid.uuid4()).upper())')
laptop=$(python3 -c 'import uuid; print(str(uuid.uuid4()).upper())')
sqlite3 "$store" <<SQL
INSERT INTO Profile (id, name, avatar, filterLevelRaw, safeSearch, allowListMode)
  VALUES ('$mia', 'Mia', 'person.fill', 'moderate', 0, 0);
INSERT INTO Device (id, macAddresses, customName, typeRaw, firstSeen, lastSeen, isOnline, isBlocked)
  VALUES ('$laptop', '["02:00:00:00:00:01"]', 'Laptop', 'computer', 100, 100, 1, 0);
SQL

start_app
window=$(xdotool search --name '^Hearthwall$' | head -1)
xdotool windowmove "$window" 0 0 windowsize "$window" 1200 780
sleep 1

# The screen's pixels, through Xlib (no image tools needed): grab.py prints the places below, or
# with a file name writes the screen there as a PNG (kept with --keep for a look at a failure).
cat >"$work/grab.py" <<'PY'
import ctypes, ctypes.util, struct, sys, zlib
x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
W, H = 1200, 780
display = x11.XOpenDisplay(None)
image = x11.XGetImage(display, x11.XDefaultRootWindow(display), 0, 0, W, H, 0xFFFFFFFF, 2).contents
raw = ctypes.string_at(image.data, image.bytes_per_line * H)
def pixel(x, y):
    i = y * image.bytes_per_line + 4 * x
    return raw[i + 2], raw[i + 1], raw[i]
if len(sys.argv) > 1:
    rows = b"".join(b"\0" + bytes(c for x in range(W) for c in pixel(x, y)) for y in range(H))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(sys.argv[1], "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    sys.exit(0)
# The accent colour marks the router's tile (rows of it 40 to 120 pixels long; the sidebar's
# selected row is longer) and Mia's avatar right of it on the same line. Their centres give the
# router's place and the scale.
runs = []
for y in range(H):
    x = 0
    while x < W:
        if all(abs(c - a) < 8 for c, a in zip(pixel(x, y), (0x2F, 0x6F, 0xDE))):
            start = x
            while x < W and all(abs(c - a) < 8 for c, a in zip(pixel(x, y), (0x2F, 0x6F, 0xDE))):
                x += 1
            runs.append((start, x, y))
        x += 1
tile = [(a, b, y) for a, b, y in runs if 40 <= b - a <= 120]
router_x = sum((a + b) / 2 for a, b, _ in tile) / len(tile)
router_y = sum(y for _, _, y in tile) / len(tile)
avatar = [((a + b) / 2, y) for a, b, y in runs if a > router_x + 60 and abs(y - router_y) < 100 and b - a < 40]
print(round(router_x), round(sum(x for x, _ in avatar) / len(avatar)), round(sum(y for _, y in avatar) / len(avatar)))
PY
read -r router_x mia_x mia_y < <(python3 "$work/grab.py")
# Laptop: 490 layout points left of the router, Mia 380 right; the laptop's disc sits a little
# lower than Mia's (the group's disc is higher in its taller node).
laptop_x=$(python3 -c "print(round($router_x - ($mia_x - $router_x) * 490 / 380))")
laptop_y=$((mia_y + 9))
echo "router at x=$router_x; dragging the laptop from ($laptop_x, $laptop_y) onto Mia at ($mia_x, $mia_y)"

[ -n "${MAP_DRAG_SHOT:-}" ] && python3 "$work/grab.py" "${MAP_DRAG_SHOT%.png}-before.png"
xdotool mousemove "$laptop_x" "$laptop_y"
sleep 0.3
xdotool mousedown 1
for step in $(seq 1 20); do
  xdotool mousemove "$((laptop_x + (mia_x - laptop_x) * step / 20))" "$((laptop_y + (mia_y - laptop_y) * step / 20))"
  sleep 0.05
done
sleep 0.3
xdotool mouseup 1

for _ in $(seq 50); do
  person=$(sqlite3 "$store" "SELECT profile FROM Device WHERE id = '$laptop'")
  [ "$person" = "$mia" ] && { echo "ok: the laptop is Mia's"; exit 0; }
  sleep 0.1
done
echo "FAILED: the laptop's person is '${person}', not Mia ($mia)"
[ -n "${MAP_DRAG_SHOT:-}" ] && python3 "$work/grab.py" "$MAP_DRAG_SHOT"
cat "$work/app.log"
exit 1
