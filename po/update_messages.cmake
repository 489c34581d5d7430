# Refreshes PO_DIR/associations.pot from the messages marked in SOURCES (XGETTEXT
# is the command that reads them) and merges it into PO_DIR/LANGUAGE.po for each
# of LANGUAGES, with MSGMERGE. Both tools are run without wrapping, so that a line
# of a message is a line of the file, and a file whose messages have not changed
# is left as it is: the template keeps its creation date, msgmerge writes nothing.
# WORK_DIR holds the fresh template while it is compared.
set(template ${PO_DIR}/associations.pot)
set(fresh ${WORK_DIR}/update.pot)
execute_process(COMMAND ${XGETTEXT} --output=${fresh} ${SOURCES} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "xgettext could not read the messages of the sources")
endif()

# The template as it would be without its creation date.
function(undated file out)
  file(READ ${file} text)
  string(REGEX REPLACE "\"POT-Creation-Date: [^\"]*\"\n" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(changed TRUE)
if(EXISTS ${template})
  undated(${template} old)
  undated(${fresh} new)
  if(old STREQUAL new)
    set(changed FALSE)
  endif()
endif()
if(changed)
  file(COPY_FILE ${fresh} ${template})
endif()
file(REMOVE ${fresh})

foreach(language IN LISTS LANGUAGES)
  execute_process(COMMAND ${MSGMERGE} --quiet --no-wrap --update --backup=none
      ${PO_DIR}/${language}.po ${template}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "msgmerge could not merge the template into po/${language}.po")
  endif()
endforeach()
