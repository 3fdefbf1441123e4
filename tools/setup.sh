#!/usr/bin/env bash
# Prepares a fresh Debian 12 machine for building: installs the Debian packages
# listed in tools/packages.txt that are missing, and fetches the Lua core's
# source (Debian's lua5.3 source package) into .deps/, outside version control.
# Safe to run again: it does only what is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

as_root() {
	if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

apt_updated=0
apt_update() {
	if [ $apt_updated -eq 0 ]; then
		as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
		apt_updated=1
	fi
}

# --- Debian packages -------------------------------------------------------
# One query for the whole list: a query per package costs seconds on a busy machine.
wanted=$(sed 's/#.*//' "$root/tools/packages.txt")
declare -A installed=()
while read -r pkg status; do
	[ "$status" = "install ok installed" ] && installed[$pkg]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' $wanted 2>/dev/null || true)
missing=()
for pkg in $wanted; do
	[ -n "${installed[$pkg]:-}" ] || missing+=("$pkg")
done

if [ ${#missing[@]} -gt 0 ]; then
	echo "setup: installing ${missing[*]}"
	apt_update
	as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- The Lua core's source ---------------------------------------------------
# The engine changes the core's internals, which the -dev package does not
# expose, so the core is compiled from the distribution's own source package.
lua_dir="$root/.deps/lua5.3"
if [ ! -f "$lua_dir/src/lapi.c" ]; then
	echo "setup: fetching the lua5.3 source package"
	if ! grep -rqs '^\s*\(Types:.*deb-src\|deb-src\)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
		suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
		as_root tee /etc/apt/sources.list.d/mirt-deb-src.sources >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
		apt_updated=0
	fi
	apt_update
	tmp=$(mktemp -d)
	(cd "$tmp" && apt-get source -qq lua5.3 >/dev/null 2>&1)
	src=$(find "$tmp" -maxdepth 1 -type d -name 'lua5.3-*' | head -1)
	if [ -z "$src" ] || [ ! -f "$src/src/lapi.c" ]; then
		echo "setup: could not fetch the lua5.3 source package" >&2
		exit 1
	fi
	mkdir -p "$root/.deps"
	rm -rf "$lua_dir"
	mv "$src" "$lua_dir"
	rm -rf "$tmp"
fi
