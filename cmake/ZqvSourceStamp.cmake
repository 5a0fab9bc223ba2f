# zqv_source_stamp(<prefix>): which sources are built, for the build's stamp:
# <prefix>_SHA, the commit (12 hex digits, or "unknown"), <prefix>_TAG, its
# release tag (empty when it carries none), and <prefix>_DATE, the build's
# date as "YYYY-MM-DDTHH:MM:SSZ" in UTC.
#
# The date is SOURCE_DATE_EPOCH's when that is set (the reproducible-builds
# convention), else the commit's, never the time of the configure: every
# configure of one commit, in any clone, writes the same stamp, so the same
# objects are built and the compiler cache serves them. Sources without git
# and without SOURCE_DATE_EPOCH (an unpacked archive) have no date, which is
# as stable: the app then shows none.
function(zqv_source_stamp prefix)
  set(sha unknown)
  set(tag "")
  set(epoch "")
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%H%n%ct HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE head RESULT_VARIABLE head_rc
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(head_rc EQUAL 0 AND head MATCHES "^([0-9a-f]+)\n([0-9]+)$")
      string(SUBSTRING ${CMAKE_MATCH_1} 0 12 sha)
      set(epoch ${CMAKE_MATCH_2})
      execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --exact-match HEAD
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE found_tag RESULT_VARIABLE tag_rc
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(tag_rc EQUAL 0 AND found_tag)
        set(tag ${found_tag})
      endif()
    endif()
  endif()
  set(given "$ENV{SOURCE_DATE_EPOCH}")
  if(given MATCHES "^[0-9]+$")
    set(epoch ${given})
  elseif(NOT given STREQUAL "")
    message(WARNING "SOURCE_DATE_EPOCH is no count of seconds (${given}): the build's date is the commit's")
  endif()
  set(date "")
  if(NOT epoch STREQUAL "")
    # string(TIMESTAMP) gives the time SOURCE_DATE_EPOCH names.
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    string(TIMESTAMP date "%Y-%m-%dT%H:%M:%SZ" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${given}")
  endif()
  set(${prefix}_SHA ${sha} PARENT_SCOPE)
  set(${prefix}_TAG "${tag}" PARENT_SCOPE)
  set(${prefix}_DATE "${date}" PARENT_SCOPE)
endfunction()
