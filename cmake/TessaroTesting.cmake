# Test helpers. Every test runs through scripts/run-isolated, which gives it its own temporary
# HOME and XDG folders and the offscreen Qt platform, so tests can run in parallel.

# A sanitizer build (CI builds the tunnel's traffic tests this way in a tree of their own): every
# target compiled in the tree gets AddressSanitizer, which reports leaks at exit, and
# UndefinedBehaviorSanitizer; either finding fails the test.
option(TESSARO_ASAN "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TESSARO_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=address,undefined)
endif()

# A ThreadSanitizer build (CI runs the tests labelled tsan this way in a tree of their own): a data
# race or a lock-order inversion fails the test. Reports that lie wholly inside libraries not built
# with it (Qt, glib, libcurl, GDAL under OpenCV) are suppressed in tests/tsan-suppressions.txt, each
# with its reason; every test of the tree is run with that file.
option(TESSARO_TSAN "Build with ThreadSanitizer" OFF)
if(TESSARO_TSAN)
  if(TESSARO_ASAN)
    message(FATAL_ERROR "TESSARO_TSAN and TESSARO_ASAN need trees of their own")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=thread)
  # Shows ThreadSanitizer the QMutex locking of our code, which Debian's Qt hides from it.
  add_library(tessaro_tsan_qt_locks OBJECT ${PROJECT_SOURCE_DIR}/tests/support/TsanQtLocks.cpp)
  target_link_libraries(tessaro_tsan_qt_locks PUBLIC Qt5::Core ${CMAKE_DL_LIBS})
endif()

# The test programs' own sources (everything built under tests/) compile at a lower optimisation
# level than the rest: they are most of a clean build's compiles, yet they spend their run time
# waiting on the code under test and on its peers, which keep the build type's flags, so the code
# that is tested is the very code that ships. The test and benchmark programs link with gold, else
# lld, where the toolchain has it: each links every library it tests statically, which takes the
# default linker several times as long (lld, measured beside gold on these programs, took no less
# CPU). Sanitizer and fuzz trees keep their own flags and linker.
set(TESSARO_TEST_OPTIMIZATION "-O0" CACHE STRING
  "Optimisation flag of the test programs' own sources in a Release build (empty: the build type's)")
include(CheckLinkerFlag)
if(NOT DEFINED CACHE{TESSARO_TEST_LINKER})
  check_linker_flag(CXX -fuse-ld=gold TESSARO_HAVE_GOLD)
  check_linker_flag(CXX -fuse-ld=lld TESSARO_HAVE_LLD)
  set(linker)
  if(TESSARO_HAVE_GOLD)
    set(linker gold)
  elseif(TESSARO_HAVE_LLD)
    set(linker lld)
  endif()
  set(TESSARO_TEST_LINKER "${linker}" CACHE STRING
    "Linker of the test and benchmark programs (-fuse-ld=<this>; empty: the toolchain's default)")
endif()
function(tessaro_quicken_test_build directory)
  if(TESSARO_ASAN OR TESSARO_TSAN OR TESSARO_FUZZ)
    return()
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${directory})
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    # A benchmark's own code keeps the build type's flags: its figures measure that code.
    if(TESSARO_TEST_OPTIMIZATION AND NOT folder MATCHES "^bench(/|$)"
       AND type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:${TESSARO_TEST_OPTIMIZATION}>)
    endif()
    if(TESSARO_TEST_LINKER AND type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      target_link_options(${target} PRIVATE -fuse-ld=${TESSARO_TEST_LINKER})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    tessaro_quicken_test_build(${subdirectory})
  endforeach()
endfunction()

# The tests that run many threads against the doubles (requests, transfers, backup, the session)
# carry the label tsan; `--target tsan_tests` builds just them, so a ThreadSanitizer tree compiles
# only what they need.
add_custom_target(tsan_tests)
function(tessaro_tsan_tests)
  set_property(TEST ${ARGN} APPEND PROPERTY LABELS tsan)
  foreach(test IN LISTS ARGN)
    tessaro_test_program_target(program ${test})
    add_dependencies(tsan_tests ${program})
  endforeach()
endfunction()

# A program that a test starts (a child it kills mid-run) gets the same QMutex and QThread hooks
# in a ThreadSanitizer tree as the test itself; without them every lock it takes looks unheld.
function(tessaro_test_child NAME)
  if(TESSARO_TSAN)
    target_link_libraries(${NAME} PRIVATE tessaro_tsan_qt_locks)
  endif()
endfunction()

# One program per test folder. A folder's QTest programs are linked into one runner whose first
# argument names the test to run: a clean build then pays one moc step, one moc compile and one link
# per folder instead of one each per test, which were most of its cost after the test sources
# themselves. Every test keeps its own ctest entry, labels, timeout and process. Each test source is
# compiled with its own settings and its `main` renamed; tests that link an object library (the
# resources) share a runner only with tests that link the same ones, so no test gains resources it
# did not have. GoogleTest programs stay on their own: every TEST linked into a program runs in it;
# so do the benchmarks, each of which measures its own program.
# Sanitizer trees keep one program per test, since CI builds only a few of the tests there.
if(TESSARO_ASAN OR TESSARO_TSAN)
  set(tessaro_runners_default OFF)
else()
  set(tessaro_runners_default ON)
endif()
option(TESSARO_TEST_RUNNERS "Link each test folder's QTest programs into one runner" ${tessaro_runners_default})
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The runner of a test: named after its folder and the object libraries it links.
function(_tessaro_runner_name out sources libs)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(MAKE_C_IDENTIFIER "${folder}_runner" name)
  set(objects)
  foreach(item IN LISTS sources libs)
    if(item MATCHES "^\\$<TARGET_OBJECTS:([^>]+)>$")
      list(APPEND objects ${CMAKE_MATCH_1})
    elseif(TARGET ${item})
      get_target_property(type ${item} TYPE)
      if(type STREQUAL "OBJECT_LIBRARY")
        list(APPEND objects ${item})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES objects)
  list(SORT objects)
  foreach(object IN LISTS objects)
    string(APPEND name "_with_${object}")
  endforeach()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# The target that builds the program a test runs in.
function(tessaro_test_program_target out test)
  set(program ${test})
  if(TARGET ${test})
    get_target_property(runner ${test} TESSARO_TEST_RUNNER)
    if(runner)
      set(program ${runner})
    endif()
  endif()
  set(${out} ${program} PARENT_SCOPE)
endfunction()

# The command line that starts a test (before its own arguments), for add_test.
function(tessaro_test_command out test)
  tessaro_test_program_target(program ${test})
  if(program STREQUAL test)
    set(${out} $<TARGET_FILE:${test}> PARENT_SCOPE)
  else()
    set(${out} $<TARGET_FILE:${program}> ${test} PARENT_SCOPE)
  endif()
endfunction()

# tessaro_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#                  [QT] [GTEST] [OWN_PROGRAM] [TIMEOUT <seconds>])
# OWN_PROGRAM keeps a test out of its folder's runner: for a test file that defines a class of the
# same name as another test file of the folder.
function(tessaro_add_test)
  cmake_parse_arguments(T "QT;GTEST;OWN_PROGRAM" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(TESSARO_TEST_RUNNERS AND NOT T_GTEST AND NOT T_OWN_PROGRAM AND folder MATCHES "^tests/")
    # The test's own target holds its sources and settings (folders add definitions, include
    # folders, libraries and dependencies to it by name); it is built only on demand. The runner
    # takes them over once the folder's list file is done.
    add_library(${T_NAME} OBJECT EXCLUDE_FROM_ALL ${T_SOURCES})
    _tessaro_runner_name(runner "${T_SOURCES}" "${T_LIBS}")
    set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD OFF TESSARO_TEST_RUNNER ${runner})
    get_property(entries DIRECTORY PROPERTY TESSARO_RUNNER_ENTRIES)
    if(NOT entries)
      cmake_language(DEFER CALL _tessaro_add_test_runners)
    endif()
    set_property(DIRECTORY APPEND PROPERTY TESSARO_RUNNER_ENTRIES ${T_NAME})
  else()
    add_executable(${T_NAME} ${T_SOURCES})
    # A test of one source file gains nothing from a batch of one. Wrapped in a batch, that file is
    # an included file to GCC, which then warns about the test class holding a file-local helper as
    # it would for a header that many files share.
    set(compiled_sources ${T_SOURCES})
    list(FILTER compiled_sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    list(LENGTH compiled_sources compiled_count)
    if(compiled_count LESS 2)
      set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD OFF)
      # A benchmark keeps its compile as it is: the benchmarks share too few headers to gain.
      if(folder MATCHES "^tests/")
        set_property(GLOBAL APPEND PROPERTY TESSARO_PCH_PROGRAMS ${T_NAME})
      endif()
    endif()
    if(TESSARO_TSAN)
      target_link_libraries(${T_NAME} PRIVATE tessaro_tsan_qt_locks)
    endif()
  endif()
  if(T_QT)
    set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
    target_link_libraries(${T_NAME} PRIVATE Qt5::Test)
  endif()
  if(T_GTEST)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  tessaro_test_command(command ${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-isolated ${command})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(TESSARO_TSAN)
    # ThreadSanitizer makes a program several times slower.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 5")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(TESSARO_TSAN)
    # Qt, glib, libcurl and the C++ runtime are not built with ThreadSanitizer: the frees and
    # copies they make inside themselves are ordered by their own atomics (reference counts, Qt's
    # internal locks), which it cannot see, so every hand-over of a shared Qt value between
    # threads would look like a race. It watches only the memory accesses of instrumented code
    # (ours, with the Qt templates compiled into it), as it does by default where the system
    # libraries are not instrumented. The price: a race one side of which lies wholly inside
    # such a library goes unseen.
    # QTest's own limit on one test function (5 min) grows with the rest.
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan-suppressions.txt second_deadlock_stack=1 ignore_noninstrumented_modules=1;QTEST_FUNCTION_TIMEOUT=1500000")
  endif()
endfunction()

# A target property of a test without what every target of the folder has anyway.
function(_tessaro_test_own_property out test property)
  get_target_property(values ${test} ${property})
  if(NOT values)
    set(values)
  endif()
  get_property(folder_values DIRECTORY PROPERTY ${property})
  foreach(value IN LISTS folder_values)
    list(REMOVE_ITEM values ${value})
  endforeach()
  set(${out} "${values}" PARENT_SCOPE)
endfunction()

# The Qt, GoogleTest and standard headers of the tests and benchmarks, parsed once per kind of
# program instead of once per file: one compile of a header, in which the Qt modules dominate,
# replaces most of every test file's own compile. The runners and the test programs of one file
# that use the same Qt modules (and GoogleTest or not) compile with the same definitions and flags
# as far as these headers can tell, so they share one header (held by the first of them), made of
# the headers of those kinds that their files include. What a test adds for its own files (its definitions, include folders,
# renamed main) means nothing to these headers; were a header ever refused, GCC's -Winvalid-pch
# would say so (CI's -Werror build: fail). Headers of our own, of other libraries and of the
# system are left where the files include them. The sanitizer trees build as before.
option(TESSARO_TEST_PCH "Precompile the Qt, GoogleTest and standard headers of the tests" ON)

# What decides a program's header: the Qt modules whose definitions it compiles with (those it
# links, and those they pass on), GoogleTest, and the top folder (whose flags it has).
function(_tessaro_pch_kind out target)
  get_target_property(queue ${target} LINK_LIBRARIES)
  set(seen)
  set(modules)
  while(queue)
    list(POP_FRONT queue item)
    if(item IN_LIST seen OR item MATCHES "^\\$<")
      continue()
    endif()
    list(APPEND seen ${item})
    if(item MATCHES "^Qt5::(.+)$")
      list(APPEND modules ${CMAKE_MATCH_1})
    elseif(item MATCHES "^GTest::")
      list(APPEND modules GTest)
    endif()
    if(TARGET ${item})
      get_target_property(passed ${item} INTERFACE_LINK_LIBRARIES)
      if(passed)
        list(APPEND queue ${passed})
      endif()
    endif()
  endwhile()
  list(REMOVE_DUPLICATES modules)
  list(SORT modules)
  get_target_property(source_dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${source_dir})
  string(REGEX REPLACE "/.*$" "" top "${folder}")
  string(JOIN "_" key ${top} ${modules})
  set(${out} "${key}" PARENT_SCOPE)
endfunction()

# The C++ files among target's sources, as absolute paths (generator expressions left out).
function(_tessaro_cxx_sources out target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(paths)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.(cpp|cc|cxx)$" AND NOT source MATCHES "^\\$<")
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
      list(APPEND paths ${path})
    endif()
  endforeach()
  set(${out} "${paths}" PARENT_SCOPE)
endfunction()

function(_tessaro_test_precompiled_headers target)
  _tessaro_cxx_sources(paths ${target})
  set(headers)
  foreach(path IN LISTS paths)
    if(NOT EXISTS ${path})
      continue()
    endif()
    file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<[^>]+>")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>.*$" "\\1" header "${line}")
      if(header MATCHES "^(Qt[A-Za-z]+/)?Q[A-Za-z]+$" OR header MATCHES "^[a-z_]+$"
         OR header MATCHES "^g(test|mock)/g(test|mock)\\.h$")
        list(APPEND headers "<${header}>")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES headers)
  if(NOT headers)
    return()
  endif()
  _tessaro_pch_kind(kind ${target})
  get_property(holder GLOBAL PROPERTY TESSARO_PCH_HOLDER_${kind})
  if(NOT holder)
    # The holder's own files (a runner: its dispatcher) use the header the way CMake sets up
    # itself, which is what makes CMake build it; the others include it on their own (see
    # _tessaro_test_pch_includes).
    set(holder ${target})
    set_property(GLOBAL PROPERTY TESSARO_PCH_HOLDER_${kind} ${holder})
  endif()
  target_precompile_headers(${holder} PRIVATE ${headers})
  set_target_properties(${target} PROPERTIES TESSARO_PCH_HOLDER ${holder})
  _tessaro_ccache_for_pch(${target})
endfunction()

# The compiler cache caches neither a precompiled header nor a file compiled with one unless told
# that it cannot see the header's time macros and definitions: its sloppiness, as configured, gains
# pch_defines and time_macros for these targets alone.
function(_tessaro_ccache_for_pch target)
  set(launcher "${CMAKE_CXX_COMPILER_LAUNCHER}")
  if(NOT launcher)
    return()
  endif()
  list(GET launcher -1 program)
  get_filename_component(program_name "${program}" NAME)
  if(NOT program_name STREQUAL "ccache")
    return()
  endif()
  if(NOT DEFINED CACHE{TESSARO_CCACHE_PCH_SLOPPINESS})
    execute_process(COMMAND ${program} --get-config sloppiness
      OUTPUT_VARIABLE sloppiness OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      set(sloppiness)
    endif()
    string(REPLACE "," ";" sloppiness "${sloppiness}")
    list(APPEND sloppiness pch_defines time_macros)
    list(REMOVE_DUPLICATES sloppiness)
    list(REMOVE_ITEM sloppiness "")
    string(REPLACE ";" "," sloppiness "${sloppiness}")
    set(TESSARO_CCACHE_PCH_SLOPPINESS "${sloppiness}" CACHE INTERNAL
      "ccache sloppiness of the targets with a precompiled header")
  endif()
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
    "env;CCACHE_SLOPPINESS=${TESSARO_CCACHE_PCH_SLOPPINESS};${launcher}")
endfunction()

# Has every file of a test program include its shared precompiled header first, and renames the
# `main` of each test in a runner to its entry there. The rename is a macro from a header of its
# own, included right after the precompiled one: GCC refuses a precompiled header when a name it
# uses (`main` appears in Qt's and the standard headers) is defined on the command line, and
# CMake's own -include of the header would come after the file's options.
function(_tessaro_test_pch_includes target)
  get_target_property(holder ${target} TESSARO_PCH_HOLDER)
  get_target_property(runner ${target} TESSARO_RUNNER_PROGRAM)
  if(holder)
    get_target_property(holder_binary_dir ${holder} BINARY_DIR)
    # Where CMake writes the header it precompiles; were it elsewhere, the include fails the compile.
    set(pch_header ${holder_binary_dir}/CMakeFiles/${holder}.dir/cmake_pch.hxx)
    if(NOT holder STREQUAL target)
      # The objects' dependency on the holder's .gch crosses targets, which only Ninja sees as
      # one graph; the Makefile generators build a target's files with no rule for another
      # target's outputs, so the holder must come first.
      add_dependencies(${target} ${holder})
      set_property(GLOBAL APPEND PROPERTY TESSARO_PCH_REUSERS_${holder} ${target})
    endif()
  endif()
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  _tessaro_cxx_sources(paths ${target})
  foreach(path IN LISTS paths)
    if(path STREQUAL "${binary_dir}/${target}_main.cpp")
      continue()
    endif()
    set(scope DIRECTORY ${source_dir})
    get_source_file_property(entry_header ${path} ${scope} TESSARO_ENTRY_HEADER)
    if(holder AND (runner OR NOT holder STREQUAL target))
      set_property(SOURCE ${path} ${scope} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
      get_source_file_property(used ${path} ${scope} TESSARO_PCH_HEADER)
      if(used AND NOT used STREQUAL pch_header)
        message(FATAL_ERROR "${path} is built into test programs of different kinds")
      elseif(NOT used)
        set_property(SOURCE ${path} ${scope} PROPERTY TESSARO_PCH_HEADER ${pch_header})
        set_property(SOURCE ${path} ${scope} APPEND PROPERTY COMPILE_OPTIONS
          -Winvalid-pch "-include${pch_header}")
        set_property(SOURCE ${path} ${scope} APPEND PROPERTY OBJECT_DEPENDS ${pch_header}.gch)
      endif()
    endif()
    if(runner AND entry_header)
      get_source_file_property(renamed ${path} ${scope} TESSARO_ENTRY_RENAMED)
      if(NOT renamed)
        set_property(SOURCE ${path} ${scope} PROPERTY TESSARO_ENTRY_RENAMED ON)
        set_property(SOURCE ${path} ${scope} APPEND PROPERTY COMPILE_OPTIONS "-include${entry_header}")
      endif()
    endif()
  endforeach()
endfunction()

# Once every folder is in (a program's libraries may come from folders listed after its own), the
# test programs get their precompiled headers and the runners their tests' entries.
function(_tessaro_finish_test_programs)
  get_property(programs GLOBAL PROPERTY TESSARO_PCH_PROGRAMS)
  if(TESSARO_TEST_PCH AND NOT (TESSARO_ASAN OR TESSARO_TSAN OR TESSARO_FUZZ))
    foreach(program IN LISTS programs)
      _tessaro_test_precompiled_headers(${program})
    endforeach()
  endif()
  foreach(program IN LISTS programs)
    _tessaro_test_pch_includes(${program})
  endforeach()
  # One program that reuses each shared header, for CI's check that a Makefile build orders it
  # after the header's holder.
  set(first_reusers)
  foreach(program IN LISTS programs)
    get_property(reusers GLOBAL PROPERTY TESSARO_PCH_REUSERS_${program})
    if(reusers)
      list(GET reusers 0 first)
      list(APPEND first_reusers ${first})
    endif()
  endforeach()
  string(REPLACE ";" "\n" first_reusers "${first_reusers}")
  file(WRITE ${CMAKE_BINARY_DIR}/pch-reusers.txt "${first_reusers}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tessaro_finish_test_programs)

# Builds the folder's runners from the tests tessaro_add_test noted (called when the folder's list
# file is done, so the settings added after tessaro_add_test are in).
function(_tessaro_add_test_runners)
  get_property(entries DIRECTORY PROPERTY TESSARO_RUNNER_ENTRIES)
  set(runners)
  foreach(test IN LISTS entries)
    get_target_property(runner ${test} TESSARO_TEST_RUNNER)
    get_target_property(test_sources ${test} SOURCES)
    get_target_property(test_libs ${test} LINK_LIBRARIES)
    _tessaro_runner_name(expected "${test_sources}" "${test_libs}")
    if(NOT expected STREQUAL runner)
      message(FATAL_ERROR "${test}: object libraries must be given to tessaro_add_test itself")
    endif()
    if(NOT runner IN_LIST runners)
      list(APPEND runners ${runner})
      set(${runner}_sources)
      set(${runner}_libs)
      set(${runner}_dependencies)
      set(${runner}_entries)
      set(${runner}_automoc OFF)
    endif()
    list(APPEND ${runner}_entries ${test})
    list(APPEND ${runner}_sources ${test_sources})
    list(APPEND ${runner}_libs ${test_libs})
    get_target_property(dependencies ${test} MANUALLY_ADDED_DEPENDENCIES)
    if(dependencies)
      list(APPEND ${runner}_dependencies ${dependencies})
    endif()
    get_target_property(automoc ${test} AUTOMOC)
    if(automoc)
      set(${runner}_automoc ON)
    endif()

    # The test's own definitions, include folders and options go to its own source files.
    _tessaro_test_own_property(definitions ${test} COMPILE_DEFINITIONS)
    _tessaro_test_own_property(includes ${test} INCLUDE_DIRECTORIES)
    _tessaro_test_own_property(options ${test} COMPILE_OPTIONS)
    set(main_sources)
    foreach(source IN LISTS test_sources)
      if(NOT source MATCHES "\\.(cpp|cc|cxx)$" OR source MATCHES "^\\$<")
        continue()
      endif()
      get_filename_component(path ${source} ABSOLUTE)
      string(MAKE_C_IDENTIFIER "${path}" key)
      set(settings "${definitions}|${includes}|${options}")
      if(DEFINED _tessaro_source_${key})
        if(NOT _tessaro_source_${key} STREQUAL settings)
          message(FATAL_ERROR "${source} is built into tests with different settings")
        endif()
      else()
        set(_tessaro_source_${key} "${settings}")
        set_property(SOURCE ${path} APPEND PROPERTY COMPILE_DEFINITIONS ${definitions})
        set_property(SOURCE ${path} APPEND PROPERTY INCLUDE_DIRECTORIES ${includes})
        set_property(SOURCE ${path} APPEND PROPERTY COMPILE_OPTIONS ${options})
      endif()
      file(STRINGS ${path} mains REGEX "QTEST_(GUILESS_|APPLESS_)?MAIN|^[ \t]*int[ \t]+main[ \t]*\\(")
      if(mains)
        list(APPEND main_sources ${path})
      endif()
    endforeach()
    list(LENGTH main_sources main_count)
    if(NOT main_count EQUAL 1)
      message(FATAL_ERROR "${test}: needs exactly one source file with a main, has ${main_count}")
    endif()
    string(MAKE_C_IDENTIFIER "tessaro_test_${test}_main" entry)
    set(entry_header ${CMAKE_CURRENT_BINARY_DIR}/${runner}_entries/${test}.h)
    file(CONFIGURE OUTPUT ${entry_header} CONTENT "#define main ${entry}\n" @ONLY)
    set_property(SOURCE ${main_sources} APPEND PROPERTY TESSARO_ENTRY_HEADER ${entry_header})
    string(APPEND ${runner}_declarations "int ${entry}(int argc, char **argv);\n")
    string(APPEND ${runner}_table "    {\"${test}\", ${entry}},\n")
  endforeach()

  foreach(runner IN LISTS runners)
    set(TESSARO_RUNNER_DECLARATIONS "${${runner}_declarations}")
    set(TESSARO_RUNNER_TABLE "${${runner}_table}")
    set(dispatcher ${CMAKE_CURRENT_BINARY_DIR}/${runner}_main.cpp)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/TestRunnerMain.cpp.in ${dispatcher} @ONLY)
    set(sources ${${runner}_sources})
    list(REMOVE_DUPLICATES sources)
    add_executable(${runner} ${dispatcher} ${sources})
    set_target_properties(${runner} PROPERTIES UNITY_BUILD OFF AUTOMOC ${${runner}_automoc})
    set(libs ${${runner}_libs})
    list(REMOVE_DUPLICATES libs)
    target_link_libraries(${runner} PRIVATE ${libs})
    if(TESSARO_TSAN)
      target_link_libraries(${runner} PRIVATE tessaro_tsan_qt_locks)
    endif()
    if(${runner}_dependencies)
      add_dependencies(${runner} ${${runner}_dependencies})
    endif()
    set_target_properties(${runner} PROPERTIES TESSARO_RUNNER_PROGRAM ON)
    set_property(GLOBAL APPEND PROPERTY TESSARO_PCH_PROGRAMS ${runner})
    # Two test files that each define a class of the same name outside an anonymous namespace
    # would have its inline members merged at the link without a word: the runner is refused.
    add_custom_command(TARGET ${runner} POST_BUILD
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_runner_symbols.py
              ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${runner}.dir ${CMAKE_CURRENT_SOURCE_DIR}
              ${CMAKE_CURRENT_BINARY_DIR} $<TARGET_OBJECTS:${runner}>
      COMMAND_EXPAND_LISTS VERBATIM)
  endforeach()
endfunction()
