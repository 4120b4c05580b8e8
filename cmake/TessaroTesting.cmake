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
# that is tested is the very code that ships. They link with gold where the toolchain has it: each
# test program links every library it tests statically, which takes the default linker several
# times as long. Sanitizer and fuzz trees keep their own flags and linker.
set(TESSARO_TEST_OPTIMIZATION "-O0" CACHE STRING
  "Optimisation flag of the test programs' own sources in a Release build (empty: the build type's)")
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=gold TESSARO_HAVE_GOLD)
function(tessaro_quicken_test_build directory)
  if(TESSARO_ASAN OR TESSARO_TSAN OR TESSARO_FUZZ)
    return()
  endif()
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(TESSARO_TEST_OPTIMIZATION
       AND type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:${TESSARO_TEST_OPTIMIZATION}>)
    endif()
    if(TESSARO_HAVE_GOLD AND type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      target_link_options(${target} PRIVATE -fuse-ld=gold)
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
  add_dependencies(tsan_tests ${ARGN})
endfunction()

# A program that a test starts (a child it kills mid-run) gets the same QMutex and QThread hooks
# in a ThreadSanitizer tree as the test itself; without them every lock it takes looks unheld.
function(tessaro_test_child NAME)
  if(TESSARO_TSAN)
    target_link_libraries(${NAME} PRIVATE tessaro_tsan_qt_locks)
  endif()
endfunction()

# tessaro_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#                  [QT] [GTEST] [TIMEOUT <seconds>])
function(tessaro_add_test)
  cmake_parse_arguments(T "QT;GTEST" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  # A test of one source file gains nothing from a batch of one. Wrapped in a batch, that file is
  # an included file to GCC, which then warns about the test class holding a file-local helper as
  # it would for a header that many files share.
  set(compiled_sources ${T_SOURCES})
  list(FILTER compiled_sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
  list(LENGTH compiled_sources compiled_count)
  if(compiled_count LESS 2)
    set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD OFF)
  endif()
  if(T_QT)
    set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
    target_link_libraries(${T_NAME} PRIVATE Qt5::Test)
  endif()
  if(T_GTEST)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  if(TESSARO_TSAN)
    target_link_libraries(${T_NAME} PRIVATE tessaro_tsan_qt_locks)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-isolated $<TARGET_FILE:${T_NAME}>)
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
