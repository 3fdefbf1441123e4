#!/usr/bin/env bash
# The project's one entry point; it sets up a fresh machine on its own.
#   ./go run [engine arguments]   build what running needs and run the game from build/release
#                                 (game mode: the script pack and the generated assets; log on
#                                 standard output; -seconds N ends the run after N s of game
#                                 time, -check runs the content's checks; without a display
#                                 the run ends by itself with a screenshot and a summary)
#   ./go edit [engine arguments]  the same in tool (editor) mode
#   ./go test                     build and run every test: the release pass, then the
#                                 sanitizer pass (ASan/UBSan; the GPU tests run in the first)
#   ./go test tsan                the tests under ThreadSanitizer (not part of ./go test)
#   ./go build [release|sanitize|tsan|bench] [targets] build only (default: everything, tests included)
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

# At most as many as the memory free now holds, at one share of the given
# size (GiB) each: a test unit's compile takes up to 1.5 GiB, a sanitized
# engine run up to 3. Builds that share a machine then slow down instead of
# running it out of memory.
within_memory() { # $1 = wanted, $2 = GiB each
	awk -v want="$1" -v each="$2" '/^MemAvailable:/ {
		n = int($2 / (each * 1048576)); if (n < 1) n = 1; print (n < want ? n : want) }' /proc/meminfo
}

# Runs a stage and prints its wall-clock and processor time (its own and its
# children's) on standard error.
stage() { # $1 = name, then the command
	local name=$1 start=$EPOCHREALTIME before after
	shift
	before=$(cpu_seconds)
	"$@"
	after=$(cpu_seconds)
	awk -v n="$name" -v s="$start" -v e="$EPOCHREALTIME" -v b="$before" -v a="$after" \
		'BEGIN { printf "go: %s: %.1f s (processor %.1f s)\n", n, e - s, a - b }' >&2
}
cpu_seconds() { # user and system time of this shell's finished children
	awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); print ($14 + $15) / hz }' "/proc/$$/stat"
}

configure_and_build() { # $1 = release | sanitize | bench, then targets (default: all, tests included)
	local kind=$1 dir="build/$1" opts=() targets=()
	shift
	case "$kind" in
	release) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) targets=(--target all mirt_test_programs) ;;
	sanitize) opts=(-DCMAKE_BUILD_TYPE=Debug -DMIRT_SANITIZE=ON) targets=(--target all mirt_test_programs) ;;
	tsan) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRT_TSAN=ON) targets=(--target all mirt_test_programs) ;;
	# The benchmarks keep a build of their own that compiles each engine file
	# alone, so that their figures compare with those of earlier builds.
	bench) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRT_ENGINE_UNITY=OFF) targets=(--target mirt_bench) ;;
	*) echo "go: unknown build kind $kind" >&2; exit 2 ;;
	esac
	[ $# -gt 0 ] && targets=(--target "$@")
	if [ ! -f "$dir/build.ninja" ]; then
		cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
	fi
	cmake --build "$dir" -j "$(within_memory "$jobs" 1.5)" "${targets[@]}"
}

# The shader compiles of one test run are kept (platform/dxc/dxc_memo.h), so
# the many processes that compile the same shaders compile each once; both
# passes share them.
export MIRT_SHADER_MEMO="$root/build/shader-memo"

run_tests() { # $1 = build kind
	local test_jobs=$jobs dir="build/$1" status=0
	[ "$1" = release ] || test_jobs=$(within_memory "$jobs" 3)
	rm -rf "$dir/test-results"
	(cd "$dir" && ctest --output-on-failure -j "$test_jobs" --timeout 600 -LE "slow|fuzz") | tee "$dir/test-summary.log" || status=$?
	test_summary "$1"
	return $status
}

# One line of what a pass ran: ctest's tests, and the GoogleTest cases inside
# them (from their JUnit results).
test_summary() { # $1 = build kind
	local dir="build/$1"
	local ctest_line cases
	ctest_line=$(grep -E '^[0-9]+% tests passed' "$dir/test-summary.log" | tail -1)
	cases=$(cat "$dir"/test-results/*/*.xml 2>/dev/null | awk '
		/<testcase / { n++; if ($0 ~ /result="skipped"/) s++; open = 1 }
		/<failure/ { if (open) { f++; open = 0 } }
		END { printf "%d cases: %d passed, %d failed, %d skipped", n, n - f - s, f, s }')
	echo "go: $1 pass: ${ctest_line:-no ctest summary}; GoogleTest $cases" >&2
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
run | edit)
	stage set-up tools/setup.sh
	stage "build release mirt_run" configure_and_build release mirt_run
	cd build/release
	[ "$cmd" = edit ] && set -- -tup=content "$@"
	exec ./mirt -stdout "$@"
	;;
test)
	if [ "${1:-}" = tsan ]; then
		# Not part of the test command: ThreadSanitizer over the same tests.
		stage set-up tools/setup.sh
		stage "build tsan" configure_and_build tsan mirt_test_programs
		stage "test tsan" run_tests tsan
		exit
	fi
	stage set-up tools/setup.sh
	stage "build release" configure_and_build release
	stage "test release" run_tests release
	stage "build sanitize" configure_and_build sanitize mirt_test_programs
	stage "test sanitize" run_tests sanitize
	;;
build)
	stage set-up tools/setup.sh
	stage "build ${1:-release}" configure_and_build "${1:-release}" "${@:2}"
	;;
bench)
	stage set-up tools/setup.sh
	stage "build bench" configure_and_build bench
	# jemalloc, a baseline loaded with dlopen, needs more static TLS than
	# glibc keeps spare for libraries loaded late.
	GLIBC_TUNABLES=glibc.rtld.optional_static_tls=16384 build/bench/mirt_bench ${1:+--benchmark_filter="$1"}
	;;
*)
	sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
	exit 2
	;;
esac
