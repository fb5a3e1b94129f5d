# Helpers shared by every package.

# The headers nearly every source reads, precompiled once per kind (VANTOREL_PCH). A target takes
# the header of a donor that carries none of its own definitions: clang accepts a header built with
# fewer macros than the source has, never one with more.
set(VANTOREL_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <deque> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <set> <string> <string_view> <thread>
  <unordered_map> <utility> <variant> <vector> <tl/expected.hpp>
  ${PROJECT_SOURCE_DIR}/internal/base/error.h ${PROJECT_SOURCE_DIR}/internal/base/json.h
  ${PROJECT_SOURCE_DIR}/internal/base/context.h)

# vantorel_use_pch(target lib|test)
function(vantorel_use_pch target kind)
  if(NOT VANTOREL_PCH)
    return()
  endif()
  set(donor vantorel_pch_${kind})
  if(NOT TARGET ${donor})
    add_library(${donor} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_donor.cpp)
    target_include_directories(${donor} PRIVATE ${PROJECT_SOURCE_DIR}/internal)
    target_link_libraries(${donor} PRIVATE tl::expected)
    if(kind STREQUAL "test")
      target_link_libraries(${donor} PRIVATE GTest::gtest GTest::gmock)
      target_precompile_headers(${donor} PRIVATE <gtest/gtest.h> <gmock/gmock.h>
                                                 ${VANTOREL_PCH_HEADERS})
    else()
      target_precompile_headers(${donor} PRIVATE ${VANTOREL_PCH_HEADERS})
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${donor})
endfunction()

# vantorel_package(name SOURCES ... DEPS ... [LIBS ...])
# Declares the static library vantorel_<name> in internal/<name>; headers are included as
# "<name>/file.h" from the internal/ folder.
function(vantorel_package name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_library(vantorel_${name} STATIC ${P_SOURCES})
  target_include_directories(vantorel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/internal)
  set(deps)
  foreach(d IN LISTS P_DEPS)
    list(APPEND deps vantorel_${d})
  endforeach()
  target_link_libraries(vantorel_${name} PUBLIC ${deps} ${P_LIBS})
  vantorel_use_pch(vantorel_${name} lib)
endfunction()

# vantorel_test(name SOURCES ... DEPS ... [LIBS ...])
# One GoogleTest executable registered with CTest.
function(vantorel_test name)
  if(NOT VANTOREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set(deps)
  foreach(d IN LISTS T_DEPS)
    list(APPEND deps vantorel_${d})
  endforeach()
  target_link_libraries(${name} PRIVATE ${deps} ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE VANTOREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # The test code itself gains nothing from -O3 and compiles a third faster at -O1; the code under
  # test keeps the build's own flags.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O1>)
  vantorel_use_pch(${name} test)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# vantorel_embed(target NAMESPACE ns FILES name=path ...)
# Generates a .cpp holding the files as byte arrays and a lookup function
# `std::optional<std::string_view> ns::EmbeddedFile(std::string_view name)` plus
# `const std::vector<std::string_view>& ns::EmbeddedNames()`, compiled into the static library
# `target`. The files are read at build time only.
function(vantorel_embed target)
  cmake_parse_arguments(E "" "NAMESPACE;HEADER" "FILES" ${ARGN})
  set(out_cpp ${CMAKE_CURRENT_BINARY_DIR}/${target}_embed.cpp)
  set(names)
  set(paths)
  foreach(item IN LISTS E_FILES)
    string(FIND "${item}" "=" eq)
    string(SUBSTRING "${item}" 0 ${eq} nm)
    math(EXPR start "${eq} + 1")
    string(SUBSTRING "${item}" ${start} -1 pth)
    get_filename_component(pth "${pth}" ABSOLUTE)
    list(APPEND names "${nm}")
    list(APPEND paths "${pth}")
  endforeach()
  add_custom_command(
    OUTPUT ${out_cpp}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out_cpp} -DNS=${E_NAMESPACE} -DHEADER=${E_HEADER}
            "-DNAMES=${names}" "-DPATHS=${paths}" -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${paths} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Embedding files into ${target}"
    VERBATIM)
  add_library(${target} STATIC ${out_cpp})
  if(E_HEADER)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/internal)
  endif()
endfunction()

# vantorel_glob_package(name DEPS ... [LIBS ...] [TEST_LIBS ...])
# A package whose sources are every .cpp in its folder: *_test.cpp files form the test
# executable <name>_test; *_windows.cpp files are left out on Linux. Sub-folders count too.
function(vantorel_glob_package name)
  cmake_parse_arguments(P "" "" "DEPS;LIBS;TEST_LIBS;TEST_DEPS" ${ARGN})
  # Sub-folders group a large package's files by concern; testing/ and testdata/ hold helpers
  # and fixtures of their own.
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(srcs)
  set(tests)
  foreach(f IN LISTS all)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${f})
    if(rel MATCHES "(^|/)(testing|testdata|fontdata)/")
      continue()
    endif()
    if(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(f MATCHES "_windows\\.cpp$")
    else()
      list(APPEND srcs ${f})
    endif()
  endforeach()
  if(NOT srcs)
    return()
  endif()
  vantorel_package(${name} SOURCES ${srcs} DEPS ${P_DEPS} LIBS ${P_LIBS})
  if(tests)
    vantorel_test(${name}_test SOURCES ${tests} DEPS ${name} ${P_TEST_DEPS} LIBS ${P_TEST_LIBS})
  endif()
endfunction()
