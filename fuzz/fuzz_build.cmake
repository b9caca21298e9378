# Read by the fuzz preset after project(): that build has no tests, yet some
# folders declare theirs unconditionally, so the declaration is made a no-op.
if(NOT DUPSUM_TESTS AND NOT COMMAND dupsum_add_test)
  function(dupsum_add_test)
  endfunction()
endif()
