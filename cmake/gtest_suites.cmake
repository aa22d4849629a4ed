# vek_gtest_suites(TARGET LABEL label [PER_CASE suite...])
# Registers one CTest test per GoogleTest suite of TARGET ("TARGET.Suite"), so
# that a suite's shared set-up (a peer started in SetUpTestSuite) runs once
# per process instead of once per case. A suite of more than
# VEK_SUITE_SHARD_CASES cases is split into shards ("TARGET.Suite#2"), which
# ctest -j spreads over the cores. Suites named in PER_CASE keep one process
# per case ("TARGET.Suite.Case", label "per-case"). Suites whose name ends in
# "Child" are entries that a test starts in a child process of its own; they
# are not registered.
#
# The list is read from the binary (--gtest_list_tests) when ctest runs and the
# binary is newer than the list made last time, under the tests' own patience.
set(VEK_SUITE_SHARD_CASES 24 CACHE STRING "Cases per CTest test of a large GoogleTest suite")

function(vek_gtest_suites target)
  cmake_parse_arguments(ARG "" "LABEL" "PER_CASE" ${ARGN})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  string(REPLACE ";" "|" per_case "${ARG_PER_CASE}")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(VEK_SUITES_TARGET \"${target}\")
set(VEK_SUITES_EXE \"$<TARGET_FILE:${target}>\")
set(VEK_SUITES_WORKDIR \"${CMAKE_CURRENT_BINARY_DIR}\")
set(VEK_SUITES_LABEL \"${ARG_LABEL}\")
set(VEK_SUITES_PER_CASE \"${per_case}\")
set(VEK_SUITES_SHARD_CASES ${VEK_SUITE_SHARD_CASES})
include(\"${PROJECT_SOURCE_DIR}/cmake/gtest_suites_ctest.cmake\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
