# Settings of the test programs that every test folder shares.

# gtest_discover_tests lists a program's tests when ctest starts it (PRE_TEST). A large test program
# on a loaded two-core machine takes longer than CMake's default 5 s to list them, and a discovery
# that times out fails the whole ctest step before any test runs.
set(TARNWICK_DISCOVERY_TIMEOUT 120)

# The unit-test programs are compiled with -Og: their own units (the tests, not the code under
# test, which comes from the libraries at the build's level) take a third less compiler time than
# at -O2, and a backtrace of a failed test stays readable. Every source a test program globs gets it.
function(tarnwick_test_program target)
  target_compile_options(${target} PRIVATE -Og)
endfunction()
