# How the project configures, run as a test: SOURCE (this project), WORK (a
# scratch folder), GENERATOR, COMPILER, VERSION (the program's), and CASE:
#   subproject        under a parent project (tests/configure/parent) configured with
#                     an empty build type, whose build type and packaging it keeps,
#                     and whose build makes a program that runs;
#   empty_build_type  alone, with an empty build type (none: no flags of its
#                     own) and with none given (Release);
#   source_date_epoch alone, with SOURCE_DATE_EPOCH set: the manual pages carry
#                     its day.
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
# after ENVIRONMENT the environment entries.
function(configure source binary)
  cmake_parse_arguments(PARSE_ARGV 2 with "" "" ENVIRONMENT)
  run(${CMAKE_COMMAND} -E env ${with_ENVIRONMENT} ${CMAKE_COMMAND} -S ${source} -B ${binary}
    -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${COMPILER} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    ${with_UNPARSED_ARGUMENTS})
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
elseif(CASE STREQUAL "empty_build_type")
  configure(${SOURCE} ${WORK}/empty -DCMAKE_BUILD_TYPE= -DBUILD_TESTING=OFF)
  file(READ ${WORK}/empty/compile_commands.json commands)
  if(NOT commands MATCHES "main\\.cpp" OR commands MATCHES " -O[0-9s]| -DNDEBUG")
    message(FATAL_ERROR "an empty build type gave flags of a build type:\n${commands}")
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
