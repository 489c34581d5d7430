# Fails when a line of the Debian changelog CHANGELOG, made from NEWS.md, passes
# 80 columns (lintian: debian-changelog-line-too-long); the sign-off lines are
# Debian's own form and may.
file(STRINGS ${CHANGELOG} lines)
set(long "")
foreach(line IN LISTS lines)
  string(LENGTH "${line}" length)
  if(length GREATER 80 AND NOT line MATCHES "^ -- ")
    string(APPEND long "  ${line}\n")
  endif()
endforeach()
if(long)
  message(FATAL_ERROR "NEWS.md makes changelog lines longer than 80 columns "
    "(keep its lines within 78):\n${long}")
endif()
