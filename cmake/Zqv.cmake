# Helpers shared by every library of ours.

function(zqv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(ZQV_SANITIZE STREQUAL "thread")
    # GCC warns that TSan can't see atomic_thread_fence (Boost uses it): a
    # note for the reader of a report, not a fault of ours.
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  elseif(ZQV_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# Every library can be linked into the window module, a shared object. Without
# semantic interposition the code is as fast as position-dependent code.
function(zqv_linkable_into_module target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${target} PRIVATE -fno-semantic-interposition)
endfunction()

# zqv_area(<target> <dir> [DEPS public deps...] [PRIVATE_DEPS private deps...])
# One static library per folder: its *.cpp files, and a test binary built
# from <dir>/tests/*.cpp when that folder has any.
function(zqv_area target dir)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    zqv_linkable_into_module(${target})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    zqv_warnings(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
  if(ZQV_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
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

# Heavy Boost headers are precompiled twice for the whole build, and every
# target that needs them reuses one of the two: position-independent code for
# our libraries, the compiler's default for executables (GCC refuses a header
# compiled with other -fpic/-fpie settings). Each precompiled header is about
# 200 MB and half a minute of compiling, so one per target added up.
function(zqv_asio_header_holder holder)
  add_library(${holder} OBJECT ${PROJECT_SOURCE_DIR}/cmake/asio_pch.cpp)
  target_precompile_headers(${holder} PRIVATE
    <boost/asio.hpp> <boost/asio/experimental/awaitable_operators.hpp>)
  zqv_warnings(${holder})
endfunction()

function(zqv_precompile_asio target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(holder zqv_asio_pch_executable)
  else()
    set(holder zqv_asio_pch_library)
  endif()
  if(NOT TARGET ${holder})
    zqv_asio_header_holder(${holder})
    if(holder STREQUAL "zqv_asio_pch_library")
      zqv_linkable_into_module(${holder})
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()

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
