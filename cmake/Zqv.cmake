# Helpers shared by every library of ours.

include(ZqvBatches)

# Every warning fails the build of the target that meets it; third-party
# headers are system headers, whose own warnings GCC keeps quiet. A false
# report is answered where it stands, as GCC 12's out-of-bounds copies in
# `+` of a temporary std::string, which `append` says without.
function(zqv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(ZQV_SANITIZE STREQUAL "thread")
    # GCC warns that TSan can't see atomic_thread_fence (Boost uses it): a
    # note for the reader of a report, not a fault of ours.
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  elseif(ZQV_SANITIZE)
    # Under the sanitizers GCC 12 warns where nothing is wrong, in far more
    # places than the normal build: maybe-uninitialized inside std::function
    # and std::variant, and mismatched-new-delete where it pairs Asio's
    # aligned coroutine-frame allocation with the wrong delete (the areas
    # that meet that one in the normal build turn it off there too). The
    # normal build keeps both. Every program gets the sanitizers' default
    # options (cmake/sanitizer_defaults.cpp).
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
      -Wno-maybe-uninitialized $<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      if(NOT TARGET zqv_sanitizer_defaults)
        add_library(zqv_sanitizer_defaults OBJECT ${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
        # Where every program's reports land (scripts/asan checks it).
        set(reports ${CMAKE_BINARY_DIR}/sanitizer-reports)
        file(MAKE_DIRECTORY ${reports})
        target_compile_definitions(zqv_sanitizer_defaults PRIVATE ZQV_SANITIZER_REPORTS="${reports}")
      endif()
      target_link_libraries(${target} PRIVATE zqv_sanitizer_defaults)
    endif()
  endif()
endfunction()

# Every library can be linked into the window module, a shared object. Without
# semantic interposition the code is as fast as position-dependent code.
function(zqv_linkable_into_module target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${target} PRIVATE -fno-semantic-interposition)
endfunction()

# zqv_area(<target> <dir> [FOLDERS subfolders...] [DEPS public deps...] [PRIVATE_DEPS private deps...])
# One static library per folder: its *.cpp files, and a test binary built
# from <dir>/tests/*.cpp when that folder has any. A library made of parts
# names their subfolders in FOLDERS; each adds its *.cpp files and its
# tests/*.cpp to the same library and test binary.
function(zqv_area target dir)
  cmake_parse_arguments(A "" "" "FOLDERS;DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  set(folders ${dir})
  foreach(folder IN LISTS A_FOLDERS)
    list(APPEND folders ${dir}/${folder})
  endforeach()
  list(TRANSFORM folders APPEND /*.cpp OUTPUT_VARIABLE source_globs)
  list(TRANSFORM folders APPEND /tests/*.cpp OUTPUT_VARIABLE test_globs)
  file(GLOB sources CONFIGURE_DEPENDS ${source_globs})
  cmake_path(ABSOLUTE_PATH dir NORMALIZE OUTPUT_VARIABLE area_dir)
  if(sources)
    add_library(${target} STATIC ${sources})
    set_target_properties(${target} PROPERTIES ZQV_AREA_LIBRARY TRUE)
    zqv_linkable_into_module(${target})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    zqv_warnings(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
  set_target_properties(${target} PROPERTIES ZQV_AREA_DIR ${area_dir})
  if(ZQV_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${test_globs})
    if(tests)
      add_executable(${target}_tests ${tests})
      target_link_libraries(${target}_tests PRIVATE ${target} ${A_TEST_DEPS} GTest::gmock GTest::gtest_main)
      zqv_warnings(${target}_tests)
      gtest_discover_tests(${target}_tests
        DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES LABELS unit ENVIRONMENT "ZQV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    endif()
  endif()
endfunction()

# Heavy headers are precompiled once per kind of code, and every target that
# needs them reuses one holder's header: position-independent code for our
# libraries, the compiler's default for executables (GCC refuses a header
# compiled with other -fpic/-fpie settings), and test code, which has flags of
# its own (zqv_test_code). Each precompiled header is about 200 MB and ten
# seconds of compiling, so one per target added up.
# The record codec is included by most of our code; tests add GoogleTest and
# GoogleMock, and async code Boost.Asio.
set(ZQV_LIBRARY_HEADERS [["zqv-core/json/record.hpp"]])
set(ZQV_ASIO_HEADERS ${ZQV_LIBRARY_HEADERS} <boost/asio.hpp> <boost/asio/experimental/awaitable_operators.hpp>)
set(ZQV_TEST_HEADERS ${ZQV_LIBRARY_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# zqv_pch_holder(<holder> <headers...>): an object library that only compiles
# the header. It links what the consumers link, so that the macros GTest and
# fmt define on the command line are the same on both sides.
function(zqv_pch_holder holder)
  add_library(${holder} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_holder.cpp)
  target_precompile_headers(${holder} PRIVATE ${ARGN})
  target_include_directories(${holder} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${holder} PRIVATE nlohmann_json::nlohmann_json fmt::fmt Boost::headers Threads::Threads)
  zqv_warnings(${holder})
endfunction()

function(zqv_is_test_executable target out)
  set(${out} FALSE PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    return()
  endif()
  get_target_property(libraries ${target} LINK_LIBRARIES)
  foreach(gtest GTest::gtest GTest::gtest_main GTest::gmock GTest::gmock_main)
    if(gtest IN_LIST libraries)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Test code is built with -O1: the code under test is in our libraries,
# built as usual, and the tests' own code costs a fifth less to compile.
function(zqv_test_code target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
endfunction()

# A precompiled header is refused unless the macros it saw are defined the
# same way, so every user gets fmt's (the holder's) even if it doesn't link fmt.
function(zqv_shared_header_flags target)
  target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>)
endfunction()

function(zqv_test_pch_holder holder)
  if(TARGET ${holder})
    return()
  endif()
  if(holder STREQUAL "zqv_pch_test_asio")
    zqv_pch_holder(${holder} ${ZQV_ASIO_HEADERS} ${ZQV_TEST_HEADERS})
  else()
    zqv_pch_holder(${holder} ${ZQV_TEST_HEADERS})
  endif()
  target_link_libraries(${holder} PRIVATE GTest::gmock)
  zqv_test_code(${holder})
endfunction()

function(zqv_precompile_asio target)
  get_target_property(type ${target} TYPE)
  zqv_is_test_executable(${target} is_test)
  if(is_test)
    set(holder zqv_pch_test_asio)
    zqv_test_pch_holder(${holder})
  elseif(type STREQUAL "EXECUTABLE")
    set(holder zqv_asio_pch_executable)
  else()
    set(holder zqv_asio_pch_library)
  endif()
  if(NOT TARGET ${holder})
    zqv_pch_holder(${holder} ${ZQV_ASIO_HEADERS})
    if(holder STREQUAL "zqv_asio_pch_library")
      zqv_linkable_into_module(${holder})
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${holder})
  zqv_shared_header_flags(${target})
endfunction()

function(zqv_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zqv_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# A target keeps its own way when it has a header of its own, another
# language standard, or C sources (a reused header exists for C++ only).
function(zqv_has_own_header target out)
  get_target_property(standard ${target} CXX_STANDARD)
  get_target_property(reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  get_target_property(own ${target} PRECOMPILE_HEADERS)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.c$")
  if((standard AND NOT standard EQUAL CMAKE_CXX_STANDARD) OR reuse OR own OR sources)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Run once the whole tree is read: every test program, wherever it is
# declared, gets the test flags, its files in batches and the shared test
# header, and every library of zqv_area the shared library header.
function(zqv_share_headers)
  zqv_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    zqv_is_test_executable(${target} is_test)
    get_target_property(is_area_library ${target} ZQV_AREA_LIBRARY)
    if(is_test)
      zqv_test_code(${target})
      zqv_batch_sources(${target})
      set(holder zqv_pch_test)
    elseif(is_area_library)
      zqv_batch_sources(${target})
      set(holder zqv_pch_library)
    else()
      continue()
    endif()
    zqv_has_own_header(${target} own)
    if(own)
      continue()
    endif()
    if(is_test)
      zqv_test_pch_holder(${holder})
    elseif(NOT TARGET ${holder})
      zqv_pch_holder(${holder} ${ZQV_LIBRARY_HEADERS})
      zqv_linkable_into_module(${holder})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${holder})
    zqv_shared_header_flags(${target})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL zqv_share_headers)

# Run once the whole tree is read: writes every library of ours (one line
# each: name, kind, area folder or empty, sources, the libraries it links) to
# library_deps.txt in the build folder, for scripts/check_deps.py. Fields are
# separated by tabs, list items by `;`.
function(zqv_write_library_deps)
  zqv_targets_below(${PROJECT_SOURCE_DIR} targets)
  set(lines "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY)$" OR target MATCHES "_pch_")
      continue()
    endif()
    get_target_property(area_dir ${target} ZQV_AREA_DIR)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    get_target_property(links ${target} LINK_LIBRARIES)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    endif()
    foreach(list area_dir sources links)
      if(NOT ${list})
        set(${list} "")
      endif()
    endforeach()
    set(absolute "")
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "^\\$<")
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
      endif()
      list(APPEND absolute ${source})
    endforeach()
    string(APPEND lines "${target}\t${type}\t${area_dir}\t${absolute}\t${links}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/library_deps.txt "${lines}")
endfunction()
if(ZQV_BUILD_TESTS)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL zqv_write_library_deps)
endif()

# zqv_test_role(<area> [LIBS more libraries...]): the area's tool role alone,
# `<area>_test_role` from the area's tests/role/main.cpp, for the stdio tests.
# The area's test binary is built after it and names it in the macro
# <AREA>_TEST_ROLE (zqv_web: ZQV_WEB_TEST_ROLE).
function(zqv_test_role area)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  if(NOT ZQV_BUILD_TESTS)
    return()
  endif()
  set(role ${area}_test_role)
  add_executable(${role} tests/role/main.cpp)
  target_link_libraries(${role} PRIVATE ${area} ${A_LIBS})
  zqv_warnings(${role})
  if(TARGET ${area}_tests)
    add_dependencies(${area}_tests ${role})
    string(TOUPPER ${role} macro)
    target_compile_definitions(${area}_tests PRIVATE ${macro}="$<TARGET_FILE:${role}>")
  endif()
endfunction()
