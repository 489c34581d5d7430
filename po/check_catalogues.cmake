# Fails unless every message marked in SOURCES is in PO_DIR/associations.pot and
# the template holds no other, and each of LANGUAGES translates every one of them,
# none fuzzy or left untranslated.
set(fresh ${WORK_DIR}/fresh.pot)
execute_process(COMMAND ${XGETTEXT} --output=${fresh} ${SOURCES} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "xgettext could not read the messages of the sources")
endif()
foreach(pair "${PO_DIR}/associations.pot;${fresh}" "${fresh};${PO_DIR}/associations.pot")
  list(GET pair 0 catalogue)
  list(GET pair 1 reference)
  execute_process(COMMAND ${MSGCMP} --use-untranslated ${catalogue} ${reference}
    RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "po/associations.pot is not the sources' messages "
      "(cmake --build <dir> --target update_messages refreshes it):\n${errors}")
  endif()
endforeach()
foreach(language IN LISTS LANGUAGES)
  execute_process(COMMAND ${MSGCMP} ${PO_DIR}/${language}.po ${fresh}
    RESULT_VARIABLE result ERROR_VARIABLE errors)
  execute_process(COMMAND ${MSGFMT} --check --statistics --output-file=/dev/null
    ${PO_DIR}/${language}.po ERROR_VARIABLE statistics)
  if(NOT result EQUAL 0 OR statistics MATCHES "fuzzy|untranslated")
    message(FATAL_ERROR "po/${language}.po does not translate every message:\n"
      "${errors}${statistics}")
  endif()
endforeach()
