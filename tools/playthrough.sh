#!/bin/bash
# A short game played on a virtual display, as a player would: the opening
# view, a click that selects a unit, a click on the ground that walks it,
# Enter that ends the turn, then the other side's turn and the next round.
# A screenshot of the display is taken after each step, as PNG files in the
# output folder. Not a test: the pictures are for reading by eye.
# Usage: tools/playthrough.sh <output folder> (after ./go build release)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
# The inner part runs on the virtual display.
if [ "${2:-}" != inner ]; then
	exec xvfb-run -a -s "-screen 0 1280x720x24" "$0" "$out" inner
fi

# The display as a PNG: xwd's 32-bit pixels (blue, green, red, pad) as RGB.
shot() { # $1 = name
	xwd -root -silent > "$out/$1.xwd"
	python3 - "$out/$1.xwd" "$out/$1.png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
header = struct.unpack(">25I", data[:100])
size, width, height, bpl, ncolors = header[0], header[4], header[5], header[12], header[19]
pixels = data[size + ncolors * 12:]
rows = bytearray()
for y in range(height):
    line = pixels[y * bpl:y * bpl + width * 4]
    rows.append(0)
    for x in range(width):
        b, g, r = line[4 * x], line[4 * x + 1], line[4 * x + 2]
        rows += bytes((r, g, b))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
PY
	rm -f "$out/$1.xwd"
	echo "playthrough: $out/$1.png"
}

cd "$root/build/release"
./mirt -stdout > "$out/run.log" 2>&1 &
game=$!
trap 'kill $game 2>/dev/null || true' EXIT
window=$(xdotool search --sync --pid "$game" | head -1)
xdotool windowfocus --sync "$window" || true
# The map and the first frames of the scene take a while on a processor
# driver (longer while its shaders are first compiled).
sleep "${MIRT_PLAY_SETTLE:-60}"
shot 1-opening-view
# The frames come slowly on a processor driver: each step waits a few of
# them. What is under the pointer is found by the frames drawn after it
# moved, so a hand's last small move, once they are drawn, shows the place.
point_at() { # $1, $2 = screen position
	xdotool mousemove "$1" "$2"
	sleep "$wait"
	xdotool mousemove "$(($1 + 1))" "$2"
	sleep "$wait"
}
wait=${MIRT_PLAY_WAIT:-6}
# The second unit of the player's side, where the opening view shows it.
point_at 617 590
xdotool click 1
sleep "$wait"
shot 2-unit-selected
# Ground ahead of it, within its reach: the status line shows the cost.
point_at 660 520
shot 3-move-hovered
xdotool click 1
sleep $((wait * 2))
shot 4-unit-walked
xdotool key Return
sleep "$wait"
shot 5-other-sides-turn
sleep $((wait * 2))
shot 6-next-round
xdotool key Escape
wait "$game" || true
trap - EXIT
