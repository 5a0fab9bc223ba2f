# Compiling in batches: one generated source includes several of a target's
# sources, so the headers they share are read, and their templates
# instantiated and compiled, once per batch instead of once per file.
#
# CMake's own UNITY_BUILD would do the same, but its batches name the files
# by their absolute paths, which differ in every clone, so ccache would miss
# them all in another clone. These batches name each file by its path from the
# source folder, which is on every target's include path.
#
# A batch is one translation unit: names at namespace scope, anonymous
# namespaces included, must differ between the files of a target, and no
# file says `using namespace` outside a function or leaves a macro defined,
# which would carry into the files after it. A test file whose helpers would
# clash keeps them in a namespace named for the file. The compiler refuses
# most clashes, but only between files that share a batch today, and two
# files' own functions of one name and different parameters would become
# overloads of each other: scripts/check_batch_names.py (the test
# house_batch_names) holds every two files of a target to the rule.
# ZQV_BATCHES=OFF compiles every file alone (to check that each one includes
# what it uses).
option(ZQV_BATCHES "Compile our libraries and test programs in batches of files" ON)
set(ZQV_BATCH_SIZE 16 CACHE STRING "Files per batch, on average")
set(ZQV_BATCHES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../scripts/batch_compile_commands.py)

# A file keeps a unit of its own when it has compile settings of its own, is
# not C++, is generated (it lies in the build folder, even one inside the
# source folder, or outside the source folder), or asks for it with CMake's
# SKIP_UNITY_BUILD_INCLUSION (its names would clash with another file's).
function(zqv_batchable target source out)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT source MATCHES "\\.cpp$")
    return()
  endif()
  cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${source}" NORMALIZE inside)
  cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${source}" NORMALIZE built)
  if(NOT inside OR built)
    return()
  endif()
  foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                   HEADER_FILE_ONLY SKIP_PRECOMPILE_HEADERS SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(value "${source}" TARGET_DIRECTORY ${target} ${property})
    if(value)
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

# zqv_batch_sources(<target>): the target's C++ files in batches. The files
# are taken in the order of their paths, so one folder's files stay together
# and share their headers, and a file starts a new run when a hash of its
# path says so: one file in ZQV_BATCH_SIZE on average, whatever the files
# around it. A run is one batch, or, when it holds twice ZQV_BATCH_SIZE
# files or more, as few batches of even size as keep each below that, so a
# run that reaches the bound goes in two batches with room to grow; each
# batch is named for its first file. A file added or removed so
# changes only the batches of the run it lands in or leaves (one that
# starts a run splits the one it lands in in two), never the batches before
# or after that run, nor their names.
#
# That holds because whether a file starts a run depends on its path alone:
# a cut that counted files across the target (one at twice the size, say)
# would move as files come and go, and take the later files of its run with
# it. The bound that keeps a unit's memory in check is counted within a run
# only, where a change is already confined.
function(zqv_batch_sources target)
  set(folder ${CMAKE_BINARY_DIR}/batches/${target})
  if(NOT ZQV_BATCHES)
    zqv_remove_other_batches(${folder})
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(batchable)
  set(relatives)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<")
      continue()  # generator expressions (objects of other targets) stay as they are
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE path)
    zqv_batchable(${target} "${path}" ok)
    if(ok)
      list(APPEND batchable "${path}")
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE relative)
      list(APPEND relatives "${relative}")
    endif()
  endforeach()
  list(LENGTH batchable count)
  if(count LESS 2)
    zqv_remove_other_batches(${folder})
    return()
  endif()
  list(SORT relatives)
  set(batches)
  set(run)
  foreach(relative IN LISTS relatives)
    string(SHA1 digest "${relative}")
    string(SUBSTRING "${digest}" 0 8 head)
    math(EXPR starts "0x${head} % ${ZQV_BATCH_SIZE}")
    if(run AND starts EQUAL 0)
      zqv_write_run(${folder} batches ${run})
      set(run)
    endif()
    list(APPEND run "${relative}")
  endforeach()
  zqv_write_run(${folder} batches ${run})
  zqv_remove_other_batches(${folder} ${batches})
  # The files stay in the target (for editors) but are compiled only through
  # their batch.
  set_source_files_properties(${batchable} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batches})
  zqv_batch_compile_commands(${target})
  # GCC takes an included file for a header, and warns when a template there
  # holds a type of an anonymous namespace, which is what our files have.
  # With more to inline in one unit, GCC 12 also pairs Asio's aligned
  # coroutine-frame allocation with the wrong delete (a false report of
  # mismatched-new-delete; AddressSanitizer checks the real pairing).
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage;-Wno-mismatched-new-delete>")
endfunction()

# Writes the files of one run (ARGN) in <folder> as batches of fewer than
# twice ZQV_BATCH_SIZE, as even in size as may be, each named for its first
# file, and appends their paths to the list <batches_var>.
function(zqv_write_run folder batches_var)
  set(files ${ARGN})
  list(LENGTH files count)
  math(EXPR most "2 * ${ZQV_BATCH_SIZE} - 1")
  math(EXPR parts "(${count} + ${most} - 1) / ${most}")
  math(EXPR base "${count} / ${parts}")
  math(EXPR larger "${count} % ${parts}")
  set(written ${${batches_var}})
  set(first 0)
  foreach(part RANGE 1 ${parts})
    set(size ${base})
    if(part LESS_EQUAL larger)
      math(EXPR size "${base} + 1")
    endif()
    list(SUBLIST files ${first} ${size} members)
    list(GET members 0 lead)
    string(REGEX REPLACE "\\.cpp$" "" name "${lead}")
    string(REPLACE "/" "." name "batch_${name}.cpp")
    set(content "")
    foreach(member IN LISTS members)
      string(APPEND content "#include \"${member}\"\n")
    endforeach()
    zqv_write_batch(${folder}/${name} "${content}")
    list(APPEND written ${folder}/${name})
    math(EXPR first "${first} + ${size}")
  endforeach()
  set(${batches_var} ${written} PARENT_SCOPE)
endfunction()

# Removes the batches of <folder> but the ones named: a batch left from
# another list of files would be read by the name check.
function(zqv_remove_other_batches folder)
  file(GLOB written ${folder}/batch_*.cpp)
  if(ARGN)
    list(REMOVE_ITEM written ${ARGN})
  endif()
  if(written)
    file(REMOVE ${written})
  endif()
endfunction()

# Written only when it changes, so an unchanged batch isn't compiled again.
function(zqv_write_batch file content)
  set(text "// Generated by the build: a batch of the target's sources.\n${content}")
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${file} "${text}")
endfunction()

# compile_commands.json has entries only for the units CMake compiles, the
# batches: after each time CMake writes it, the build adds one for every
# batched source, its batch's command, so that an editor reads the file with
# the flags it is built with (scripts/batch_compile_commands.py). Every
# batched target waits for it, so a build of any one of them has it whole.
function(zqv_batch_compile_commands target)
  if(NOT CMAKE_EXPORT_COMPILE_COMMANDS)
    return()
  endif()
  if(NOT TARGET zqv_batch_compile_commands)
    find_package(Python3 COMPONENTS Interpreter QUIET)
    if(NOT Python3_Interpreter_FOUND)
      message(STATUS "No Python: compile_commands.json has no entries for the sources compiled in batches")
      return()
    endif()
    cmake_path(ABSOLUTE_PATH ZQV_BATCHES_SCRIPT NORMALIZE OUTPUT_VARIABLE script)
    set(stamp ${CMAKE_BINARY_DIR}/CMakeFiles/zqv_batch_compile_commands.stamp)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${Python3_EXECUTABLE} ${script} ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${stamp}
      DEPENDS ${CMAKE_BINARY_DIR}/compile_commands.json ${script}
      COMMENT "Adding the batched sources to compile_commands.json" VERBATIM)
    add_custom_target(zqv_batch_compile_commands ALL DEPENDS ${stamp})
  endif()
  add_dependencies(${target} zqv_batch_compile_commands)
endfunction()
