# Fails unless update_messages (update_messages.cmake), run on a copy of PO_DIR,
# leaves the template and each of LANGUAGES' catalogues byte for byte as they are:
# the files are committed in the tools' own form and hold every message of the
# sources. WORK_DIR holds the copy.
set(committed ${PO_DIR})
set(copy ${WORK_DIR}/update-check)
set(files associations.pot)
foreach(language IN LISTS LANGUAGES)
  list(APPEND files ${language}.po)
endforeach()
file(REMOVE_RECURSE ${copy})
file(MAKE_DIRECTORY ${copy})
foreach(name IN LISTS files)
  file(COPY_FILE ${committed}/${name} ${copy}/${name})
endforeach()

set(PO_DIR ${copy})
set(WORK_DIR ${copy})
include(${CMAKE_CURRENT_LIST_DIR}/update_messages.cmake)

foreach(name IN LISTS files)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${committed}/${name} ${copy}/${name}
    RESULT_VARIABLE different)
  if(different)
    execute_process(COMMAND diff -u ${committed}/${name} ${copy}/${name} OUTPUT_VARIABLE changes)
    message(FATAL_ERROR "update_messages changes po/${name} "
      "(cmake --build <dir> --target update_messages, then commit po/):\n${changes}")
  endif()
endforeach()
file(REMOVE_RECURSE ${copy})
