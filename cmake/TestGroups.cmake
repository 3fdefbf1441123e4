# Registers the cases of a GoogleTest binary with CTest. It runs inside ctest,
# each time ctest starts (the build writes a call of mirt_register_gtest per
# binary: cmake/Tests.cmake), so cases added since the last build are found.
#
# A process start costs more than most cases do, several times more under the
# sanitizers, so by default the cases run in a few processes:
# - GoogleTest shards, as many as ctest runs tests at once (-j), named
#   <binary>[k/n]. Each prints only its failing cases, with their file and
#   line, and writes every case's result (JUnit XML) to
#   test-results/<binary>/.
# - Cases of suites whose name ends in "Slow" are tests of their own, labelled
#   "slow" (the default test run leaves them out).
# When ctest selects tests by name (-R, -E, --rerun-failed), every case is a
# test of its own, so that `ctest -R Suite.Case` runs that case alone.
cmake_policy(VERSION 3.25)

# What ctest was asked for, from its own command line: ctest offers no other
# view of it to the scripts it reads.
#   <by_name>: a selection by test name; <rerun>: --rerun-failed;
#   <jobs>: the tests run at once; <list_only>: -N.
function(_mirt_ctest_request by_name rerun jobs list_only)
	set(named FALSE)
	set(again FALSE)
	set(listing FALSE)
	set(parallel "$ENV{CTEST_PARALLEL_LEVEL}")
	if(EXISTS /proc/self/cmdline)
		file(STRINGS /proc/self/cmdline args)
	endif()
	set(take_jobs FALSE)
	foreach(arg IN LISTS args)
		if(take_jobs)
			set(take_jobs FALSE)
			if(arg MATCHES "^[0-9]+$")
				set(parallel ${arg})
				continue()
			endif()
		endif()
		if(arg MATCHES "^(-R|--tests-regex|-E|--exclude-regex|--tests-from-file|--exclude-from-file)$")
			set(named TRUE)
		elseif(arg STREQUAL "--rerun-failed")
			set(again TRUE)
		elseif(arg MATCHES "^(-N|--show-only)")
			set(listing TRUE)
		elseif(arg MATCHES "^(-j|--parallel)$")
			set(take_jobs TRUE)
		elseif(arg MATCHES "^(-j|--parallel=?)([0-9]+)$")
			set(parallel ${CMAKE_MATCH_2})
		endif()
	endforeach()
	if(NOT parallel MATCHES "^[0-9]+$" OR parallel LESS 1)
		set(parallel 1)
	endif()
	set(${by_name} ${named} PARENT_SCOPE)
	set(${rerun} ${again} PARENT_SCOPE)
	set(${jobs} ${parallel} PARENT_SCOPE)
	set(${list_only} ${listing} PARENT_SCOPE)
endfunction()

# The binary's cases, one "Suite.Case" per entry; listed again only when the
# binary is newer than the last list.
function(_mirt_list_cases binary list_file out)
	if(NOT EXISTS "${list_file}" OR "${binary}" IS_NEWER_THAN "${list_file}")
		execute_process(COMMAND "${binary}" --gtest_list_tests
			OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 60)
		if(NOT result EQUAL 0)
			file(REMOVE "${list_file}")
			message(FATAL_ERROR "${binary} --gtest_list_tests failed (${result}):\n${listing}${errors}")
		endif()
		set(cases "")
		string(REPLACE ";" "\\;" listing "${listing}")
		string(REPLACE "\n" ";" lines "${listing}")
		foreach(line IN LISTS lines)
			if(line MATCHES "^([^ #]+)")
				set(suite "${CMAKE_MATCH_1}")
			elseif(line MATCHES "^  ([^ #]+)")
				set(name "${suite}${CMAKE_MATCH_1}")
				if(NOT name MATCHES "(^|[./])DISABLED_")
					list(APPEND cases "${name}")
				endif()
			endif()
		endforeach()
		string(REPLACE ";" "\n" text "${cases}")
		file(WRITE "${list_file}" "${text}\n")
	endif()
	file(STRINGS "${list_file}" cases)
	set(${out} "${cases}" PARENT_SCOPE)
endfunction()

function(_mirt_add_case binary name results case)
	set(labels "")
	if(case MATCHES "Slow\\.")
		set(labels slow)
	endif()
	add_test("${case}" "${binary}" "--gtest_filter=${case}" "--gtest_output=xml:${results}/${case}.xml")
	set_tests_properties("${case}" PROPERTIES
		SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
		LABELS "${labels}")
endfunction()

# mirt_register_gtest(<binary file> <name> <working folder>)
function(mirt_register_gtest binary name workdir)
	if(NOT EXISTS "${binary}")
		add_test("${name}_NOT_BUILT" "${name}_NOT_BUILT")
		return()
	endif()
	_mirt_ctest_request(by_name rerun jobs list_only)
	_mirt_list_cases("${binary}" "${workdir}/${name}.cases" cases)
	set(results "${workdir}/test-results/${name}")
	if(NOT list_only)
		file(REMOVE_RECURSE "${results}")
	endif()

	set(grouped "")
	foreach(case IN LISTS cases)
		if(by_name OR rerun OR case MATCHES "Slow\\.")
			_mirt_add_case("${binary}" "${name}" "${results}" "${case}")
		endif()
		if(NOT case MATCHES "Slow\\.")
			list(APPEND grouped "${case}")
		endif()
	endforeach()
	if(by_name AND NOT rerun)
		return()
	endif()

	list(LENGTH grouped count)
	set(shards ${jobs})
	if(shards GREATER count)
		set(shards ${count})
	endif()
	if(shards LESS 1)
		return()
	endif()
	math(EXPR last "${shards} - 1")
	foreach(index RANGE ${last})
		math(EXPR number "${index} + 1")
		set(test "${name}[${number}/${shards}]")
		add_test("${test}" "${binary}" "--gtest_filter=-*Slow.*" --gtest_brief=1
			"--gtest_output=xml:${results}/shard-${number}-of-${shards}.xml")
		# A shard runs many cases: it gets the time of many (a hanging case
		# still ends the run well within CI's limit).
		set_tests_properties("${test}" PROPERTIES
			ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}"
			TIMEOUT 1800)
	endforeach()
endfunction()
