# Compares a tool's --help with its manual page: the options (--long and
# -s words) each names must be the same. With GROFF, the page must also
# format without a warning. Run with -DPROGRAM=... -DPAGE=... [-DGROFF=...].

# The options a text names: words that start with one or two dashes and a
# letter, after a character that cannot end a word.
function(options_of text out)
  # Brackets and semicolons would bind or split CMake's list items.
  string(REGEX REPLACE "[][;]" " " text "${text}")
  string(REGEX MATCHALL "[^A-Za-z0-9_-]--?[A-Za-z][A-Za-z0-9-]*" found " ${text}")
  set(options "")
  foreach(match IN LISTS found)
    string(SUBSTRING "${match}" 1 -1 option)
    list(APPEND options ${option})
  endforeach()
  list(REMOVE_DUPLICATES options)
  list(SORT options)
  set(${out} "${options}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${rc})")
endif()
file(READ ${PAGE} page)
# The page's text as a reader sees it: comments dropped, escaped dashes
# and font changes undone.
string(REGEX REPLACE "(^|\n)\\.\\\\\"[^\n]*" "" page "${page}")
string(REPLACE "\\-" "-" page "${page}")
string(REGEX REPLACE "\\\\f[BIRP]" "" page "${page}")

options_of("${help}" help_options)
options_of("${page}" page_options)
set(missing_in_page ${help_options})
list(REMOVE_ITEM missing_in_page ${page_options})
set(missing_in_help ${page_options})
list(REMOVE_ITEM missing_in_help ${help_options})
if(missing_in_page OR missing_in_help)
  message(FATAL_ERROR "${PAGE} and --help differ:\n"
                      "  in --help only: ${missing_in_page}\n"
                      "  in the page only: ${missing_in_help}")
endif()
list(LENGTH help_options count)
message(STATUS "${count} options, the same in --help and ${PAGE}: ${help_options}")

if(GROFF)
  execute_process(COMMAND ${GROFF} -man -ww -z -Tutf8 ${PAGE} ERROR_VARIABLE warnings RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR warnings)
    message(FATAL_ERROR "groff warns about ${PAGE}:\n${warnings}")
  endif()
endif()
