# Read by ctest through a test program's include file (see gtest_suites.cmake):
# lists the program's tests and adds one CTest test per suite or shard.
set(list_file "${VEK_SUITES_EXE}.suites")
if(NOT EXISTS "${VEK_SUITES_EXE}")
  return()
endif()
if(NOT EXISTS "${list_file}" OR "${VEK_SUITES_EXE}" IS_NEWER_THAN "${list_file}")
  # The first ctest run of a build lists under the same load as the tests.
  execute_process(COMMAND "${VEK_SUITES_EXE}" --gtest_list_tests
                  WORKING_DIRECTORY "${VEK_SUITES_WORKDIR}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 120)
  if(NOT status EQUAL 0)
    # A program that cannot list its tests is one failing test that shows why.
    add_test("${VEK_SUITES_TARGET}.list" "${VEK_SUITES_EXE}" --gtest_list_tests)
    set_tests_properties("${VEK_SUITES_TARGET}.list" PROPERTIES LABELS "${VEK_SUITES_LABEL}")
    return()
  endif()
  file(WRITE "${list_file}" "${listing}")
else()
  file(READ "${list_file}" listing)
endif()

string(REPLACE "|" ";" per_case_suites "${VEK_SUITES_PER_CASE}")

# Adds the test NAME that runs CASES (a list of Suite.Case) of one suite.
function(vek_add_suite_test name filter case_count labels)
  math(EXPR timeout "300 + 30 * ${case_count}")
  add_test("${name}" "${VEK_SUITES_EXE}" "--gtest_filter=${filter}")
  set_tests_properties("${name}" PROPERTIES
    LABELS "${labels}" TIMEOUT ${timeout} WORKING_DIRECTORY "${VEK_SUITES_WORKDIR}")
endfunction()

# Registers the suite collected so far.
macro(vek_flush_suite)
  if(suite AND NOT suite MATCHES "Child$")
    list(LENGTH cases count)
    # ctest reads this file under old policies: no IN_LIST.
    list(FIND per_case_suites "${suite}" per_case)
    if(per_case GREATER -1)
      foreach(case IN LISTS cases)
        vek_add_suite_test("${VEK_SUITES_TARGET}.${suite}.${case}" "${suite}.${case}" 1
                           "${VEK_SUITES_LABEL};per-case")
      endforeach()
    elseif(count GREATER VEK_SUITES_SHARD_CASES)
      math(EXPR shards "(${count} + ${VEK_SUITES_SHARD_CASES} - 1) / ${VEK_SUITES_SHARD_CASES}")
      math(EXPR last "${shards} - 1")
      foreach(shard RANGE ${last})
        set(filter "")
        set(in_shard 0)
        set(index 0)
        foreach(case IN LISTS cases)
          math(EXPR owner "${index} % ${shards}")
          if(owner EQUAL shard)
            string(APPEND filter ":${suite}.${case}")
            math(EXPR in_shard "${in_shard} + 1")
          endif()
          math(EXPR index "${index} + 1")
        endforeach()
        string(SUBSTRING "${filter}" 1 -1 filter)
        math(EXPR number "${shard} + 1")
        vek_add_suite_test("${VEK_SUITES_TARGET}.${suite}#${number}" "${filter}" ${in_shard} "${VEK_SUITES_LABEL}")
      endforeach()
    elseif(count GREATER 0)
      vek_add_suite_test("${VEK_SUITES_TARGET}.${suite}" "${suite}.*" ${count} "${VEK_SUITES_LABEL}")
    endif()
  endif()
  set(cases "")
endmacro()

# --gtest_list_tests prints "Suite." (with "  # TypeParam = …" for typed
# suites) and then its cases indented, a parameter comment after each.
set(suite "")
set(cases "")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([^ #]+)")
    set(case "${CMAKE_MATCH_1}")
    if(NOT case MATCHES "^DISABLED_")
      list(APPEND cases "${case}")
    endif()
  elseif(line MATCHES "^([^ #]+)\\.")
    set(next_suite "${CMAKE_MATCH_1}")
    vek_flush_suite()
    set(suite "${next_suite}")
  endif()
endforeach()
vek_flush_suite()
