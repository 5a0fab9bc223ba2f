# A folder configured before some program was installed (`make run` installs
# fewer packages than `make test`) keeps that program's cache entry at
# <VAR>-NOTFOUND, and tests would run it by that name. CMake looks for a
# NOTFOUND program again whenever it configures, so the folder only has to be
# configured again once the program can be there: when a folder a program is
# looked for in changes (a package installed into /usr/bin). A folder that
# found everything watches nothing, and rebuilds without configuring.

# The programs of this tree that were looked for and not found: find_program's
# cache entries (their default description) with a NOTFOUND value. CMake's own
# (CMAKE_*) and those of find modules (which describe theirs) are left out.
function(zqv_missing_programs out)
  set(missing)
  get_property(entries GLOBAL PROPERTY CACHE_VARIABLES)
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^CMAKE_" OR NOT "${${entry}}" MATCHES "-NOTFOUND$")
      continue()
    endif()
    get_property(type CACHE ${entry} PROPERTY TYPE)
    get_property(help CACHE ${entry} PROPERTY HELPSTRING)
    if(type STREQUAL "FILEPATH" AND help STREQUAL "Path to a program.")
      list(APPEND missing ${entry})
    endif()
  endforeach()
  set(${out} ${missing} PARENT_SCOPE)
endfunction()

# The folders find_program searches: the PATH, then bin/ and sbin/ of the
# system's prefixes (nginx is in /usr/sbin, which a user's PATH may lack).
function(zqv_program_folders out)
  set(folders)
  set(path "$ENV{PATH}")
  string(REPLACE ":" ";" path "${path}")
  foreach(prefix IN LISTS CMAKE_SYSTEM_PREFIX_PATH)
    list(APPEND path ${prefix}/bin ${prefix}/sbin)
  endforeach()
  foreach(folder IN LISTS path)
    if(IS_ABSOLUTE "${folder}" AND IS_DIRECTORY "${folder}")
      file(REAL_PATH "${folder}" folder)
      list(APPEND folders ${folder})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# Run once the whole tree is read, when every find_program has run.
function(zqv_watch_missing_programs)
  zqv_missing_programs(missing)
  if(NOT missing)
    return()
  endif()
  zqv_program_folders(folders)
  # A folder's time changes when a file is added to it or removed.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${folders})
  list(JOIN missing ", " names)
  message(STATUS "Not found: ${names}; the folder is configured again once a program is installed")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL zqv_watch_missing_programs)
