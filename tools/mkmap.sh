#!/bin/sh
# Writes the symbol map of an executable, which its crash log reads to name
# functions: an "__ImageBase" record at the preferred base, then every
# defined symbol (demangled, without its parameter list) by address.
#   tools/mkmap.sh <executable> <map file>
set -eu
exe=$1
map=$2
base=0000000140000000
# The link address of the image's first byte (0 for a position-independent
# executable): symbol addresses are taken relative to it.
first=$(readelf -lW "$exe" | awk '$1 == "LOAD" { print $3; exit }')
name=$(basename "$exe")
tmp="$map.tmp"
{
	printf ' %s\n\n' "$name"
	printf ' Preferred load address is %s\n\n' "$base"
	printf '  Address         Publics by Value              Rva+Base               Lib:Object\n\n'
	printf ' 0000:00000000       __ImageBase                %s     <linker-defined>\n' "$base"
	nm -n -C --defined-only "$exe" | awk -v first="$first" -v object="$name" '
		function hex(s,    i, c, v) {
			v = 0; s = tolower(s); sub(/^0x/, "", s)
			for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)); v = v * 16 + c - 1 }
			return v
		}
		BEGIN { origin = hex(first) }
		NF >= 3 && $2 ~ /^[TtWwDdBbRrVv]$/ {
			address = hex($1)
			if (address < origin) next
			segment = ($2 ~ /^[TtWw]$/) ? 1 : 2
			symbol = $0
			sub(/^[0-9a-fA-F]+ . /, "", symbol)
			gsub(/\(anonymous namespace\)/, "{anonymous}", symbol)
			cut = index(symbol, "(")
			if (cut > 1) symbol = substr(symbol, 1, cut - 1)
			gsub(/, /, ",", symbol)
			gsub(/ /, "_", symbol)
			rva = address - origin
			full = rva + 5368709120
			high = int(full / 4294967296)
			printf " %04x:%08x       %-26s %08x%08x %s   %s\n", segment, rva, symbol, high, full - high * 4294967296, (segment == 1 ? "f" : " "), object
		}'
	printf '\n'
} > "$tmp"
mv "$tmp" "$map"
