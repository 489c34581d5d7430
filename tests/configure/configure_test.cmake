# How the project configures, run as a test: SOURCE (this project), WORK (a
# scratch folder), GENERATOR, COMPILER, VERSION (the program's), and CASE:
#   subproject        under a parent project (tests/configure/parent) configured with
#                     an empty build type, whose build type and packaging it keeps,
#                     whose build makes a program that runs, whose install and
#                     tests leave it out unless asked;
#   empty_build_type  alone, with an empty build type (none: no flags of its
#                     own) and with none given (Release);
#   source_date_epoch alone, with SOURCE_DATE_EPOCH set: the manual pages carry
#                     its day;
#   without_googletest alone, GoogleTest hidden: the tests left out, unless asked
#                     for, which is an error.
file(REMOVE_RECURSE ${WORK})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${status}):\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

# Configures `source` into `binary` with the cache entries that follow, and
# after ENVIRONMENT the environment entries: the caller's CXXFLAGS and
# CMAKE_BUILD_TYPE are not passed on (a distribution's build sets CXXFLAGS).
function(configure source binary)
  cmake_parse_arguments(PARSE_ARGV 2 with "" "" ENVIRONMENT)
  run(${CMAKE_COMMAND} -E env --unset=CXXFLAGS --unset=CMAKE_BUILD_TYPE ${with_ENVIRONMENT}
    ${CMAKE_COMMAND} -S ${source} -B ${binary}
    -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${COMPILER} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    ${with_UNPARSED_ARGUMENTS})
  set(output "${output}" PARENT_SCOPE)
endfunction()

if(CASE STREQUAL "subproject")
  configure(${SOURCE}/tests/configure/parent ${WORK} -DCMAKE_BUILD_TYPE=
    -DASSOCIATIONS_SOURCE_DIR=${SOURCE} -DASSOCIATIONS_VERSION=${VERSION})
  if(EXISTS ${WORK}/CPackConfig.cmake)
    message(FATAL_ERROR "associations wrote the parent project's CPack configuration")
  endif()
  run(${CMAKE_COMMAND} --build ${WORK} --target associations --parallel 4)
  run(${WORK}/associations/associations --version)
  if(NOT output MATCHES "^associations ${VERSION}\n")
    message(FATAL_ERROR "the program built under a parent says:\n${output}")
  endif()
  # The parent's install leaves associations out unless ASSOCIATIONS_INSTALL.
  run(${CMAKE_COMMAND} --install ${WORK} --prefix ${WORK}/installed)
  file(GLOB_RECURSE installed ${WORK}/installed/*)
  if(installed)
    message(FATAL_ERROR "the parent's install installs associations: ${installed}")
  endif()
  # Its tests where the parent asks for them (the parent checks that they are).
  configure(${SOURCE}/tests/configure/parent ${WORK}/tested -DASSOCIATIONS_BUILD_TESTING=ON
    -DASSOCIATIONS_SOURCE_DIR=${SOURCE} -DASSOCIATIONS_VERSION=${VERSION})
elseif(CASE STREQUAL "without_googletest")
  # Without GoogleTest the tests are left out, and the configure says so, unless
  # they are asked for.
  configure(${SOURCE} ${WORK}/absent -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
  set(said "GoogleTest not found \\(Debian: apt-get install libgtest-dev\\): the tests are not built")
  if(NOT output MATCHES "${said}"
     OR EXISTS ${WORK}/absent/tests)
    message(FATAL_ERROR "without GoogleTest the tests are not left out, or not said so:\n${output}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/asked -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${COMPILER} -DBUILD_TESTING=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0 OR NOT output MATCHES "libgtest-dev")
    message(FATAL_ERROR "tests asked for without GoogleTest configure (${status}):\n${output}")
  endif()
elseif(CASE STREQUAL "empty_build_type")
  # The flags are the environment's CXXFLAGS alone.
  configure(${SOURCE} ${WORK}/empty -DCMAKE_BUILD_TYPE= -DBUILD_TESTING=OFF
    ENVIRONMENT CXXFLAGS=-DASSOCIATIONS_GIVEN_FLAGS)
  file(READ ${WORK}/empty/compile_commands.json commands)
  if(NOT commands MATCHES "-DASSOCIATIONS_GIVEN_FLAGS[^\n]*main\\.cpp"
     OR commands MATCHES " -O[0-9s]| -DNDEBUG| -g ")
    message(FATAL_ERROR "an empty build type gave flags of a build type, or not the "
      "environment's CXXFLAGS:\n${commands}")
  endif()
  configure(${SOURCE} ${WORK}/default -DBUILD_TESTING=OFF)
  run(${CMAKE_COMMAND} -N -L ${WORK}/default)
  if(NOT output MATCHES "\nCMAKE_BUILD_TYPE:STRING=Release\n")
    message(FATAL_ERROR "without a build type the project is not built as Release:\n${output}")
  endif()
elseif(CASE STREQUAL "source_date_epoch")
  # 86400 is the second day of 1970, which no release has.
  configure(${SOURCE} ${WORK} -DBUILD_TESTING=OFF ENVIRONMENT SOURCE_DATE_EPOCH=86400)
  file(GLOB_RECURSE pages ${WORK}/docs/*associations.1)
  list(LENGTH pages count)
  if(count LESS 2)
    message(FATAL_ERROR "the English and the Italian manual pages are not made: ${pages}")
  endif()
  foreach(page IN LISTS pages)
    file(STRINGS ${page} heading REGEX "^\\.TH ")
    if(NOT heading MATCHES "^\\.TH ASSOCIATIONS 1 1970-01-02 ")
      message(FATAL_ERROR "${page} is not dated by SOURCE_DATE_EPOCH: ${heading}")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "no such case: ${CASE}")
endif()
