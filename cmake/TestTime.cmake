# Each test's time limit is set for a quiet machine with a few CPUs.
# DCE_KEY_TEST_TIME_FACTOR scales every limit, and the limits the tests put
# on the processes they start, for a small, busy or instrumented machine:
# the Makefile sets it from the CPUs it may use, CI sets its own.
set(DCE_KEY_TEST_TIME_FACTOR 1 CACHE STRING "Factor on every test's time limit (a whole number)")
if(NOT DCE_KEY_TEST_TIME_FACTOR MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "DCE_KEY_TEST_TIME_FACTOR is a whole number from 1 up, not '${DCE_KEY_TEST_TIME_FACTOR}'")
endif()

# Sets OUT to SECONDS scaled by the factor.
function(dce_key_time_limit out seconds)
  math(EXPR scaled "${seconds} * ${DCE_KEY_TEST_TIME_FACTOR}")
  set(${out} ${scaled} PARENT_SCOPE)
endfunction()
