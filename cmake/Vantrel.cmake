# Shared build settings for the project's own targets.

add_library(vantrel_options INTERFACE)
target_compile_options(vantrel_options INTERFACE
  -Wall -Wextra -Wpedantic -Werror
  -Wno-missing-field-initializers)
target_include_directories(vantrel_options INTERFACE
  ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(vantrel_options INTERFACE Threads::Threads)

if(VANTREL_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${_san})
  add_link_options(${_san})
  # GCC's flow analysis reports false maybe-uninitialized warnings inside the standard
  # library (std::regex, std::optional) once sanitizer instrumentation is in; the plain
  # build still checks our code for it.
  add_compile_options(-Wno-maybe-uninitialized)
endif()
if(VANTREL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Fuzz targets (fuzz/) need clang's libFuzzer. Every library is instrumented for coverage
# as well, so the fuzzer sees inside the parsers; UB stops the run like a crash does.
option(VANTREL_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)
set(VANTREL_FUZZ_ENABLED OFF)
if(VANTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(STATUS "VANTREL_FUZZ needs clang; the fuzz targets are left out")
  elseif(VANTREL_SANITIZE OR VANTREL_TSAN)
    message(FATAL_ERROR "VANTREL_FUZZ brings its own sanitizers; leave VANTREL_SANITIZE and VANTREL_TSAN off")
  else()
    set(VANTREL_FUZZ_ENABLED ON)
    add_compile_options(
      "$<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=fuzzer-no-link,address,undefined>"
      "$<$<COMPILE_LANGUAGE:C,CXX>:-fno-sanitize-recover=undefined>"
      "$<$<COMPILE_LANGUAGE:C,CXX>:-fno-omit-frame-pointer>")
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

# vantrel_library(NAME <target> [DEPS ...]): a static library of every .cpp/.c in the
# current folder (not recursive).
function(vantrel_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(${ARG_NAME} STATIC ${_sources})
  target_link_libraries(${ARG_NAME} PUBLIC vantrel_options ${ARG_DEPS})
  set_target_properties(${ARG_NAME} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# vantrel_tests(NAME <target> [DEPS ...] [ENV VAR=VALUE ...]): one GoogleTest binary of
# every .cpp in the current folder, registered with CTest test by test.
function(vantrel_tests)
  if(NOT VANTREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "DEPS;ENV" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${ARG_NAME} ${_sources})
  target_link_libraries(${ARG_NAME} PRIVATE vantrel_options ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${ARG_ENV}" TIMEOUT 300)
endfunction()
