#!/usr/bin/env bash
# The project's one entry point; it sets up a fresh machine on its own.
#   ./go run [engine arguments]   build and run the engine on its embedded content
#                                 (tool mode on the source tree in content/, log on standard output)
#   ./go test                     build and run every test, then again under ASan/UBSan
#   ./go build [release|sanitize] build only
#   ./go bench [filter]           build and run the benchmarks
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"

# ccache keeps its cache outside the checkout; relative paths let clones and
# worktrees of this repository share it.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}

# MIRT_JOBS caps parallel compiles and test processes (several builds sharing a machine).
jobs=${MIRT_JOBS:-$(nproc)}

configure_and_build() { # $1 = release | sanitize
	local kind=$1 dir="build/$1" opts=()
	case "$kind" in
	release) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
	sanitize) opts=(-DCMAKE_BUILD_TYPE=Debug -DMIRT_SANITIZE=ON) ;;
	*) echo "go: unknown build kind $kind" >&2; exit 2 ;;
	esac
	if [ ! -f "$dir/build.ninja" ]; then
		cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
	fi
	cmake --build "$dir" -j "$jobs"
}

run_tests() { # $1 = build kind
	(cd "build/$1" && ctest --output-on-failure -j "$jobs" --timeout 600 -LE "slow|fuzz")
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
run)
	tools/setup.sh
	configure_and_build release
	cd content
	exec ../build/release/mirt -tup=content -unpacked -stdout "$@"
	;;
test)
	tools/setup.sh
	configure_and_build release
	run_tests release
	configure_and_build sanitize
	run_tests sanitize
	;;
build)
	tools/setup.sh
	configure_and_build "${1:-release}"
	;;
bench)
	tools/setup.sh
	configure_and_build release
	build/release/mirt_bench ${1:+--benchmark_filter="$1"}
	;;
*)
	sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
	exit 2
	;;
esac
