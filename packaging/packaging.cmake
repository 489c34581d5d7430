# packaging.cmake - what a distribution ships beside the program, and the
# packages CPack makes: `cpack -G TGZ` and `cpack -G DEB` in the build folder.

# The copyright file, in the place and form Debian expects (its machine-readable
# format), from LICENSE: the text after the copyright line, each line indented by
# a blank and each empty line a ".".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^.*Copyright [^\n]*\n\n" "" licence "${licence}")
string(STRIP "${licence}" licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " ASSOCIATIONS_LICENSE_DEBIAN " ${licence}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)

# The changelog, in Debian's form, from NEWS.md: a "## X.Y.Z (YYYY-MM-DD)" heading
# per release, "- " before each item and two blanks before each line that goes on.
set(ASSOCIATIONS_MAINTAINER "The associations authors <associations@example.org>")

# The RFC 2822 form of the date `iso` (YYYY-MM-DD), at midnight UTC, in `out`.
function(associations_rfc2822_date iso out)
  string(REPLACE "-" ";" parts ${iso})
  list(GET parts 0 year)
  list(GET parts 1 month)
  list(GET parts 2 day)
  math(EXPR month "${month}")  # no leading zero
  math(EXPR day "${day}")
  # Sakamoto's day of the week, 0 for Sunday.
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  set(days Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${weekday} day_name)
  list(GET months ${index} month_name)
  if(day LESS 10)
    set(day "0${day}")
  endif()
  set(${out} "${day_name}, ${day} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS.md news_lines)
set(changelog "")
set(entry_end "")
foreach(line IN LISTS news_lines)
  if(line MATCHES "^## ([0-9.]+) \\(([0-9-]+)\\)$")
    associations_rfc2822_date(${CMAKE_MATCH_2} released)
    string(APPEND changelog "${entry_end}associations (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
    set(entry_end "\n -- ${ASSOCIATIONS_MAINTAINER}  ${released}\n\n")
  elseif(entry_end AND line MATCHES "^- (.*)$")
    string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
  elseif(entry_end AND line MATCHES "^  (.*)$")
    string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
string(APPEND changelog "${entry_end}")
file(WRITE ${PROJECT_BINARY_DIR}/changelog "${changelog}")
if(ASSOCIATIONS_BUILD_TESTING)
  add_test(NAME debian_changelog_fits
    COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${PROJECT_BINARY_DIR}/changelog
      -P ${CMAKE_CURRENT_LIST_DIR}/check_changelog.cmake)
  set_tests_properties(debian_changelog_fits PROPERTIES LABELS unit)
endif()

set(shipped_changelog ${PROJECT_BINARY_DIR}/changelog)
if(ASSOCIATIONS_GZIP)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
    COMMAND ${ASSOCIATIONS_GZIP} -9nkf changelog
    DEPENDS ${PROJECT_BINARY_DIR}/changelog ${PROJECT_SOURCE_DIR}/NEWS.md
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    VERBATIM)
  add_custom_target(associations_debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
  set(shipped_changelog ${PROJECT_BINARY_DIR}/changelog.gz)
endif()
install(FILES ${PROJECT_BINARY_DIR}/copyright ${shipped_changelog}
  DESTINATION ${CMAKE_INSTALL_DOCDIR} ${ASSOCIATIONS_INSTALL_RULE})
# The sample inputs, which the manual pages' EXAMPLES run the program on (named
# one by one: a run in examples/ leaves a merge.txt there).
install(FILES ${PROJECT_SOURCE_DIR}/examples/associazione1.txt
  ${PROJECT_SOURCE_DIR}/examples/associazione2.txt
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples ${ASSOCIATIONS_INSTALL_RULE})

# The packages are this project's only where it is the top-level one: CPack
# writes its configuration for the whole build tree, which a parent project
# that takes this one in with add_subdirectory() packages in its own way.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(CPACK_PACKAGE_NAME associations)
set(CPACK_PACKAGE_VENDOR "The associations authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "associations runs five exercises on names of up to ten characters paired with a
date: it merges two date-ordered files into merge.txt, loads a date range of it
into a list, collapses runs of equal dates, copies the list into an array and
prints each step under a banner in Italian. Its messages and its help are in
English, or in Italian under an Italian locale. Sample inputs are included.")
set(CPACK_PACKAGE_CONTACT "${ASSOCIATIONS_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ASSOCIATIONS_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# No -dbgsym package (CPACK_DEBIAN_DEBUGINFO_PACKAGE): the one CPack 3.25 makes
# lists its file in md5sums by its path in the build folder and holds no
# copyright file, both errors to lintian.

# What cpack_options.cmake checks.
set(CPACK_ASSOCIATIONS_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_options.cmake)

include(CPack)
