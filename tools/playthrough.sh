#!/bin/bash
# A game played on a virtual display, as a player would, with a screenshot
# after each step (PNG files in the output folder): the opening view; a
# click that selects a unit; the hovered ground with the path and its cost;
# the click that walks the unit there; Enter, and the other side's turn,
# saved with F5 while its units walk; the next round's moves; F9, which
# takes the game back to the other side's turn where it was saved and plays
# it on; then the game quit and started again, and F9 in the new process.
# Not a test: the pictures are for reading by eye.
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
game=
start_game() { # $1 = the run's log
	./mirt -stdout > "$out/$1" 2>&1 &
	game=$!
	xdotool search --sync --pid "$game" > /dev/null
	# The map and the first frames of the scene take a while on a processor
	# driver (longer while its shaders are first compiled).
	sleep "${MIRT_PLAY_SETTLE:-60}"
}
quit_game() {
	xdotool key Escape
	wait "$game" || true
	game=
}
trap '[ -n "$game" ] && kill $game 2>/dev/null || true' EXIT

# The frames come slowly on a processor driver: each step waits a few of
# them. What is under the pointer is found by the frames drawn after it
# moved, so a hand's last small move, once they are drawn, shows the place.
wait=${MIRT_PLAY_WAIT:-6}
point_at() { # $1, $2 = screen position
	xdotool mousemove "$1" "$2"
	sleep "$wait"
	xdotool mousemove "$(($1 + 1))" "$2"
	sleep "$wait"
}
click_at() { # $1, $2 = screen position
	point_at "$1" "$2"
	xdotool click 1
	sleep "$wait"
}
# Waits for the other side's turn to be over (the status line is the
# game's; the pictures tell whose turn it is).
other_side() {
	sleep "${MIRT_PLAY_TURN:-60}"
}

start_game run.log
shot 01-opening-view
# The second unit of the player's side, where the opening view shows it.
click_at 617 590
shot 02-unit-selected
# Ground ahead of it, within its reach: the path and its cost.
point_at 640 445
shot 03-move-hovered
xdotool click 1
sleep $((wait * 2))
shot 04-unit-walked
# The other side's turn; saved while its units walk.
xdotool key Return
sleep $((wait + 2))
shot 05-other-sides-turn
xdotool key F5
sleep 2
shot 06-saved-in-their-turn
other_side
shot 07-next-round
# The next round: the unit walks on toward the fire, and another follows.
click_at 636 428
point_at 660 365
shot 08-second-move-hovered
xdotool click 1
sleep $((wait * 2))
click_at 571 590
click_at 600 470
sleep "$wait"
shot 09-second-round-moves
# The save: back in the other side's turn, its units walking on.
xdotool key F9
sleep 4
shot 10-loaded
other_side
shot 11-loaded-game-played-on
# Quit, start again, and load the same save in the new process.
quit_game
start_game run2.log
shot 12-new-process
xdotool key F9
sleep 4
shot 13-new-process-loaded
other_side
shot 14-new-process-played-on
quit_game
trap - EXIT
