# Fails unless the newest entry of CHANGELOG, debian/changelog, is of the
# project's VERSION: the package takes its version from there, and a
# version bump must add an entry.
foreach(variable IN ITEMS CHANGELOG VERSION)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "debian_version.cmake needs -D${variable}=...")
  endif()
endforeach()

file(STRINGS ${CHANGELOG} newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^zent \\(([^)-]+)-[^)]+\\) ")
  message(FATAL_ERROR "${CHANGELOG} does not start with an entry for zent: ${newest}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${CHANGELOG} is at ${CMAKE_MATCH_1}, the project at ${VERSION}: "
    "add an entry for ${VERSION}")
endif()
