# Renders the manual page PAGE (in UTF-8) with GROFF at 80 columns and fails when
# groff warns, or when a line ends in a hyphen: a word, or a file name, broken
# across lines.
execute_process(
  COMMAND ${GROFF} -k -man -Tutf8 -ww -rLL=72n -rIN=7n ${PAGE}
  OUTPUT_VARIABLE rendered
  ERROR_VARIABLE warnings
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff could not render ${PAGE} cleanly:\n${warnings}")
endif()
# Bold and underline: groff's overstrikes, a character (one to four bytes of
# UTF-8, a first byte then 0x80-0xbf ones) and a backspace before the one
# printed over it.
string(ASCII 8 backspace)
string(ASCII 128 continuation_first)
string(ASCII 191 continuation_last)
set(continuation "${continuation_first}-${continuation_last}")
string(REGEX REPLACE "[^${continuation}\n][${continuation}]*${backspace}" "" rendered
  "${rendered}")
string(REGEX MATCHALL "[^\n]*(-|‐)\n" broken "${rendered}")
if(broken)
  message(FATAL_ERROR "${PAGE} breaks words across lines:\n${broken}")
endif()
