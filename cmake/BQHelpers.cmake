# Build helpers shared by every folder of the project.
#
#   bq_add_subdirectories(dir)            add each direct child of dir with a CMakeLists.txt
#   bq_add_subdirectories_recursive(dir)  the same at any depth (test folders mirror the tree)
#   bq_library(name [NO_UNITY] [DIRS d...] [PUBLIC_INCLUDES i...] [DEPS l...] [PRIVATE_DEPS l...])
#       static library from every .cpp/.c in DIRS (default: the current folder and src/)
#   bq_test(name [SOURCES s...] [DIRS d...] LIBS l... LABELS l... [SEPARATE f...] [NO_LEAK_CHECK])
#       GoogleTest executable, one CTest test with the labels (BQ_TEST_PER_CASE:
#       each test case becomes a CTest test of its own); SEPARATE files stay
#       out of the program's unity batches; the headers in tests/ (waits,
#       present parameters, the source tree) are on its include path;
#       NO_LEAK_CHECK turns LeakSanitizer off in the program (display tests)
#   bq_display_test(name ...)             bq_test on a test display
#
# Build speed, automatic for every library and test program:
#   - a library's sources are compiled in batches (unity build, BQ_UNITY_BUILD).
#     Sources of one library then share a translation unit: names at file
#     scope (static functions, anonymous namespaces) must differ across the
#     library's files. A library that cannot have that passes NO_UNITY; one
#     file can stay out with the source property SKIP_UNITY_BUILD_INCLUSION.
#   - test programs are compiled in unity batches too (same rule for names at
#     file scope; a clashing file is listed under SEPARATE) and share
#     precompiled GoogleTest and standard headers, BQ_PCH.
#   - test programs compile their own code without optimisation (it runs
#     little and compiles about a third faster); the libraries they test keep
#     the build type's level. The sanitizer builds keep their own level.
#   - test programs labelled "threads" are the ones built and run under
#     ThreadSanitizer (BQ_TSAN; target bq_threaded_tests).
function(bq_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

function(bq_add_subdirectories_recursive dir)
  file(GLOB_RECURSE lists "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(d "${l}" DIRECTORY)
    add_subdirectory("${d}")
  endforeach()
endfunction()

set(BQ_WARNINGS -Wall -Wextra)

function(bq_library name)
  cmake_parse_arguments(A "NO_UNITY" "" "DIRS;PUBLIC_INCLUDES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT A_DIRS)
    set(A_DIRS . src)
  endif()
  set(srcs)
  foreach(d IN LISTS A_DIRS)
    file(GLOB s CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c")
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    set(empty "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${empty}" "// no sources yet\n")
    set(srcs "${empty}")
  endif()
  add_library(${name} STATIC ${srcs})
  target_compile_options(${name} PRIVATE ${BQ_WARNINGS})
  if(BQ_FUZZ_IN_TREE)
    # Edge counters for the fuzzing engine of the tree's fuzz targets.
    target_compile_options(${name} PRIVATE -fsanitize-coverage=inline-8bit-counters,pc-table)
  endif()
  bq_speed_up(${name} LIBRARY UNITY ${BQ_UNITY_BUILD} NO_UNITY ${A_NO_UNITY})
  if(A_PUBLIC_INCLUDES)
    target_include_directories(${name} PUBLIC ${A_PUBLIC_INCLUDES})
  endif()
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
  if(A_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${A_PRIVATE_DEPS})
  endif()
endfunction()

# The sanitizers' default options (tests/sanitizer_defaults.cpp) linked into
# a test program of a sanitizer build: compiled once for all of them, and
# once more without the leak check for the display tests (NO_LEAK_CHECK).
function(bq_sanitizer_defaults target)
  if(NOT (BQ_SANITIZE OR BQ_TSAN))
    return()
  endif()
  cmake_parse_arguments(A "NO_LEAK_CHECK" "" "" ${ARGN})
  set(lib bq_sanitizer_defaults)
  if(A_NO_LEAK_CHECK)
    set(lib bq_sanitizer_defaults_no_leak_check)
  endif()
  if(NOT TARGET ${lib})
    add_library(${lib} OBJECT "${PROJECT_SOURCE_DIR}/tests/sanitizer_defaults.cpp")
    target_compile_definitions(${lib} PRIVATE BQ_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
    if(A_NO_LEAK_CHECK)
      target_compile_definitions(${lib} PRIVATE BQ_LEAK_CHECK=0)
    endif()
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${lib}>)
endfunction()

# A test program on a test display (Xvfb and a window manager that its
# fixture, tests/platform/win32/xvfb, starts): bq_test's arguments; the
# fixture's source, its folder and the X libraries it drives the server with
# (x11, xtst) are added.
function(bq_display_test name)
  cmake_parse_arguments(A "LEAK_CHECK" "" "SOURCES;LIBS;LABELS" ${ARGN})
  # The toolkits a display test drives keep memory to the end; a program that
  # drives only the Direct3D layer on its windows keeps the leak check.
  set(leak NO_LEAK_CHECK)
  if(A_LEAK_CHECK)
    set(leak)
  endif()
  if(NOT TARGET PkgConfig::BQ_DISPLAY_TEST_X)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(BQ_DISPLAY_TEST_X REQUIRED IMPORTED_TARGET GLOBAL x11 xtst)
  endif()
  bq_test(${name}
    SOURCES ${A_SOURCES} ${PROJECT_SOURCE_DIR}/tests/platform/win32/xvfb/xvfb_environment.cpp
    LIBS ${A_LIBS} PkgConfig::BQ_DISPLAY_TEST_X LABELS ${A_LABELS} ${leak})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform/win32/xvfb)
endfunction()

# SourceTreeRoot() and SourceTreePath() (tests/source_tree.h) for a test
# program: compiled once per build; the one file with the clone's path in
# its flags.
function(bq_test_source_tree target)
  if(NOT TARGET bq_test_source_tree)
    add_library(bq_test_source_tree OBJECT "${PROJECT_SOURCE_DIR}/tests/source_tree.cpp")
    target_compile_definitions(bq_test_source_tree PRIVATE BQ_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:bq_test_source_tree>)
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
endfunction()

# About how many seconds the longest test programs take under the
# sanitizers. CTest starts a test with a higher cost first; a fresh tree has
# no timings of its own, and one of these started last is left running alone
# at the end while the other processors idle.
set(BQ_TEST_COST_test_renderer_xvfb 110)
set(BQ_TEST_COST_test_renderer_monitors 80)
set(BQ_TEST_COST_test_wallpaper_xvfb 80)
set(BQ_TEST_COST_test_music 80)
set(BQ_TEST_COST_test_platform_d3d9_window 65)
set(BQ_TEST_COST_test_platform_dshow 65)
set(BQ_TEST_COST_test_renderer_testing_mode 60)
set(BQ_TEST_COST_test_renderer_crash_xvfb 50)
set(BQ_TEST_COST_test_xscreensaver 50)
set(BQ_TEST_COST_test_product_frames 40)
set(BQ_TEST_COST_test_utils_log 30)

function(bq_test name)
  cmake_parse_arguments(A "NO_LEAK_CHECK" "" "SOURCES;DIRS;LIBS;LABELS;SEPARATE" ${ARGN})
  set(srcs ${A_SOURCES})
  if(NOT A_SOURCES AND NOT A_DIRS)
    set(A_DIRS .)
  endif()
  foreach(d IN LISTS A_DIRS)
    file(GLOB s CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp")
    list(APPEND srcs ${s})
  endforeach()
  add_executable(${name} ${srcs})
  set(leak_check)
  if(A_NO_LEAK_CHECK)
    set(leak_check NO_LEAK_CHECK)
  endif()
  bq_sanitizer_defaults(${name} ${leak_check})
  bq_test_source_tree(${name})
  # Files whose file-local names clash with another file of the program are
  # compiled on their own instead of in the program's unity batches.
  foreach(f IN LISTS A_SEPARATE)
    set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/${f}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  target_compile_options(${name} PRIVATE ${BQ_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main)
  bq_speed_up(${name} TEST)
  # The clone's paths go only to the files that use them: a path in a file's
  # flags gives it a new compiler-cache entry in every clone.
  # Such files stay out of the unity batches.
  foreach(src IN LISTS srcs)
    file(STRINGS "${src}" uses REGEX "BQ_TEST_SOURCE_DIR|BQ_SOURCE_ROOT" LIMIT_COUNT 1)
    if(uses)
      set_property(SOURCE "${src}" APPEND PROPERTY COMPILE_DEFINITIONS
        BQ_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}" BQ_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
      set_property(SOURCE "${src}" PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  if(BQ_TSAN)
    # Only the threaded code runs under ThreadSanitizer; the rest is built
    # on demand only and lists no test.
    if(NOT "threads" IN_LIST A_LABELS)
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
      return()
    endif()
    if(NOT TARGET bq_threaded_tests)
      add_custom_target(bq_threaded_tests)
    endif()
    add_dependencies(bq_threaded_tests ${name})
  endif()
  # A session bus address that names no bus: nothing a test starts uses the
  # desktop's bus or launches one of its kind (dbus-launch, tied to whatever
  # display it finds, which the D-Bus libraries do where the variable is
  # unset or empty). The display tests give their programs a bus of their own.
  set(environment BQ_TEST_MODE=1 DBUS_SESSION_BUS_ADDRESS=disabled:)
  if(NOT BQ_TEST_PER_CASE)
    # One CTest test per program: the program runs all its cases in one
    # process (GoogleTest lists each case and its result in the output).
    # Starting a process, a GL context and the layer once per case cost
    # several times more than the cases themselves.
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES
      LABELS "${A_LABELS}" TIMEOUT 600 ENVIRONMENT "${environment}"
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    if(DEFINED BQ_TEST_COST_${name})
      set_tests_properties(${name} PROPERTIES COST ${BQ_TEST_COST_${name}})
    endif()
    return()
  endif()
  # Several labels (and variables) are one list value: its separators must
  # survive three rounds of argument splitting in the discovery scripts
  # (checked with CMake 3.25; the test command fails on a label that matches
  # no test).
  string(REPEAT "\\" 7 escape)
  string(REPLACE ";" "${escape};" labels "${A_LABELS}")
  string(REPLACE ";" "${escape};" environment "${environment}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 300
    ENVIRONMENT "${environment}")
endfunction()

# Headers the test programs precompile once for all (shared by REUSE_FROM):
# GoogleTest and the standard headers most tests include. Kept short: with
# GCC, loading a large precompiled header costs more than it saves, which is
# also why the libraries (unity batches instead) have none.
set(BQ_PCH_TEST_HEADERS <gtest/gtest.h> <cstdlib> <cstring> <filesystem> <fstream> <string> <vector>)

# The target that holds the test programs' precompiled headers; made on first
# use. A precompiled header is only used with the flags it was made with:
# this one has the test programs' (-fPIE, their optimisation level).
function(bq_test_pch_host out)
  set(host bq_pch_test)
  if(NOT TARGET ${host})
    set(src "${PROJECT_BINARY_DIR}/${host}.cpp")
    if(NOT EXISTS "${src}")
      file(WRITE "${src}" "// holds the shared precompiled headers\n")
    endif()
    add_library(${host} OBJECT "${src}")
    set_target_properties(${host} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${host} PRIVATE ${BQ_WARNINGS} -fPIE ${BQ_TEST_OPTIMIZE})
    target_link_libraries(${host} PRIVATE GTest::gtest)
    target_precompile_headers(${host} PRIVATE ${BQ_PCH_TEST_HEADERS})
  endif()
  set(${out} ${host} PARENT_SCOPE)
endfunction()

if(BQ_SANITIZE OR BQ_TSAN)
  set(BQ_TEST_OPTIMIZE "")  # the sanitizer build's own level holds
else()
  set(BQ_TEST_OPTIMIZE $<$<NOT:$<CONFIG:Debug>>:-O0>)
endif()

# Precompiled headers, unity batches and the test programs' level for one target.
function(bq_speed_up target)
  cmake_parse_arguments(A "LIBRARY;TEST" "UNITY;NO_UNITY" "" ${ARGN})
  if(A_TEST)
    target_compile_options(${target} PRIVATE ${BQ_TEST_OPTIMIZE})
  endif()
  if(BQ_PCH AND A_TEST)
    bq_test_pch_host(host)
    target_precompile_headers(${target} REUSE_FROM ${host})
    # A header set that does not fit is skipped silently by the compiler;
    # say so instead, since the build would only get slower.
    target_compile_options(${target} PRIVATE -Winvalid-pch)
  endif()
  if(A_TEST AND BQ_UNITY_BUILD)
    # Test files share their headers (GoogleTest, the layer, the code under
    # test), which cost more to compile than most test files themselves.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  endif()
  if(A_LIBRARY AND A_UNITY AND NOT A_NO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  endif()
endfunction()
