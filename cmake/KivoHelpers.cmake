# Adds every direct child folder of DIR that holds a CMakeLists.txt, in name order.
function(kivo_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}/${dir}"
       "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*")
  list(SORT children)
  foreach(child ${children})
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt")
      add_subdirectory("${dir}/${child}")
    endif()
  endforeach()
endfunction()

# kivo_add_test(NAME name SOURCES ... LIBRARIES ... [ENVIRONMENT VAR=value ...] [RESOURCE_LOCK lock]
#               [UNITY] [PROGRAM program])
# One GoogleTest executable, registered with CTest one test per suite (kivo_add_suite_tests). Suites
# that hold the same resource lock never run at the same time. UNITY compiles the sources in batches
# (kivo_unity_build); each such source keeps its file-local names in a namespace named after the
# file, which structure_tests checks on the list of batched sources this writes.
# PROGRAM compiles the sources into that executable instead, made by the first call that names it
# and shared with the other calls naming it: their sources go into the same batches and it is linked
# once. Each call's suites are still registered under its own NAME (NAME.Suite), with its own
# ENVIRONMENT and RESOURCE_LOCK; the libraries of all calls are linked, so the calls that share a
# program share its main() and its global test environments as well.
function(kivo_add_test)
  cmake_parse_arguments(T "UNITY" "NAME;RESOURCE_LOCK;PROGRAM" "SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
  set(program ${T_NAME})
  if(T_PROGRAM)
    set(program ${T_PROGRAM})
  endif()
  if(NOT TARGET ${program})
    add_executable(${program} ${T_SOURCES})
    kivo_link_for_quick_start(${program})
    target_include_directories(${program} PRIVATE "${PROJECT_SOURCE_DIR}")
    if(T_UNITY)
      kivo_unity_build(${program})
    endif()
    if(T_PROGRAM)
      # One listing of the shared program's tests, before each name picks its suites from it.
      add_custom_command(TARGET ${program} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -D "PROGRAM=$<TARGET_FILE:${program}>"
                -D "LISTING=${CMAKE_CURRENT_BINARY_DIR}/${program}_tests.json"
                -P "${PROJECT_SOURCE_DIR}/cmake/KivoListFixtures.cmake"
        BYPRODUCTS "${CMAKE_CURRENT_BINARY_DIR}/${program}_tests.json"
        VERBATIM)
    endif()
  else()
    target_sources(${program} PRIVATE ${T_SOURCES})
  endif()
  kivo_autogen_follows_sources(${program})
  # A shared program gets each library once: the linker reads an archive again at every mention.
  get_target_property(linked ${program} LINK_LIBRARIES)
  set(libraries "")
  foreach(library ${T_LIBRARIES} GTest::gtest GTest::gmock Threads::Threads)
    if(NOT library IN_LIST linked)
      list(APPEND libraries ${library})
    endif()
  endforeach()
  target_link_libraries(${program} PRIVATE ${libraries})
  if(T_UNITY)
    get_property(listed GLOBAL PROPERTY KIVO_BATCHED_SOURCES)
    foreach(source ${T_SOURCES})
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      if(NOT "${program} ${path}" IN_LIST listed)
        set_property(GLOBAL APPEND PROPERTY KIVO_BATCHED_SOURCES "${program} ${path}")
      endif()
    endforeach()
  endif()
  if(NOT T_UNITY OR NOT KIVO_UNITY_BUILD)
    kivo_precompile_test_headers(${program} ${T_LIBRARIES})
  endif()
  set(own_sources "")
  if(T_PROGRAM)
    foreach(source ${T_SOURCES})
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      list(APPEND own_sources "${path}")
    endforeach()
  endif()
  kivo_add_suite_tests(${program} "${T_ENVIRONMENT}" "${T_RESOURCE_LOCK}" NAME ${T_NAME} SOURCES ${own_sources}
                       LISTING "${CMAKE_CURRENT_BINARY_DIR}/${program}_tests.json")
endfunction()

# In the sanitizer build, compiles the targets of the calling folder without optimisation: the Qt
# layers (platform, push, records, user interface) and the tests spend their time waiting on
# sockets, timers and child services rather than computing, and their sources compile about a
# quarter faster at -O0 under the sanitizers. The media libraries keep the build type's flags:
# their tests process audio in real time.
function(kivo_unoptimised_when_sanitized)
  if(KIVO_SANITIZE)
    add_compile_options(-O0)
  endif()
endfunction()

# In the sanitizer build, leaves three of the undefined-behaviour checks out of the calling folder's
# targets: the dynamic type of every polymorphic access (vptr), and the null and alignment checks of
# every member access. In the Qt layers (platform, push, records, user interface) they cost more
# compile time than all the other undefined-behaviour checks together (a batch of the user
# interface: 38 s with them, 22 s without, 24 s with AddressSanitizer alone), and what they would
# find AddressSanitizer reports anyway: a null access as a crash with its stack, a freed or overrun
# object as such. The media libraries keep every check: they parse packets from the network.
function(kivo_lighter_checks_when_sanitized)
  if(KIVO_SANITIZE)
    add_compile_options(-fno-sanitize=vptr,alignment,null)
  endif()
endfunction()

# Links the test program TARGET at a fixed address. CTest starts it once per case, and a
# position-independent program first has the loader apply its relative relocations: under the
# sanitizers, millions of them (the instrumentation's per-check records point at their file names
# and type descriptors), which cost more than half a second per start. A test program needs no
# address randomisation; the application's own programs keep it.
function(kivo_link_for_quick_start target)
  target_link_options(${target} PRIVATE -no-pie)
endfunction()

# Makes the moc step of TARGET run again when its list of sources changes. Without it an
# incremental build misses a source or header with Q_OBJECT added after the first build (the step
# only follows the files it read last time and the folder's CMake files), and the link fails.
# The list goes into a CMake file of the folder, which the step then follows.
function(kivo_autogen_follows_sources target)
  get_target_property(sources ${target} SOURCES)
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.cmake")
  string(REPLACE ";" "\n# " listing "${sources}")
  file(CONFIGURE OUTPUT "${list_file}" CONTENT "# ${listing}\n")
  include("${list_file}")
endfunction()

# Precompiled headers of a test program with several sources compiled one by one: GoogleTest, and
# Qt's most used headers when the program is a Qt one. A batched program reads its headers once per
# batch anyway, and making the precompiled header costs more than it saves there.
function(kivo_precompile_test_headers target)
  get_target_property(done ${target} KIVO_PRECOMPILED_TEST_HEADERS)
  if(done)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(count LESS 3)
    return()
  endif()
  set(headers <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <memory> <functional>)
  if(kivo_qt_test_main IN_LIST ARGN OR kivo_fake_services IN_LIST ARGN)
    list(APPEND headers <QString> <QByteArray> <QVariant> <QList> <QHash> <QDateTime> <QJsonObject>
         <QJsonArray> <QJsonDocument> <QObject> <QTimer> <QCoreApplication>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
  set_property(TARGET ${target} PROPERTY KIVO_PRECOMPILED_TEST_HEADERS ON)
endfunction()

# Precompiled Qt headers, and the further headers in ARGN, for a Qt library target with many
# sources, when it is built source by source. Batched, it goes without: loading the precompiled
# header (over 100 MB with the sanitizers' flags) costs a batch about as much as parsing the headers
# it holds, and every unit pays the load, the moc unit too, so making it is time lost.
function(kivo_precompile_qt_headers target)
  if(KIVO_UNITY_BUILD)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE <QString> <QByteArray> <QVariant> <QVariantMap> <QList> <QHash>
    <QDateTime> <QJsonObject> <QJsonArray> <QJsonDocument> <QJsonValue> <QObject> <QUrl>
    <memory> <functional> <mutex> <optional> <vector> ${ARGN})
endfunction()

# Compiles TARGET's sources in batches, one compiler run per batch. The record headers instantiate
# their property tables wherever they are included, and the test sources share their heavy
# headers, so a batch costs little more than its largest source: several times less compile time
# in all. KIVO_UNITY_BUILD=OFF builds source by source.
# Sources in one batch share their file-local names: two helpers of one name in two files are an
# error at best and a silently chosen overload at worst, so batched targets keep such names apart
# (the test programs: a namespace per file, see kivo_add_test).
# Sources generated from .proto files each keep their descriptor tables under the same file-local
# names, so those of TARGET added before this call compile on their own.
function(kivo_unity_build target)
  if(KIVO_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KIVO_UNITY_BATCH_SIZE})
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.pb\\.cc$")
    if(sources)
      set_source_files_properties(${sources} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
endfunction()

# Registers TARGET's test suites with CTest, one test per suite, once the program is built (see
# cmake/KivoListFixtures.cmake), with ENVIRONMENT (a list of VAR=value) and RESOURCE_LOCK when
# given. Until the program is built the directory has one failing test in their place.
# kivo_add_suite_tests(target environment resource_lock [NAME name] [SOURCES ... LISTING file]):
# the tests are named NAME.Suite (TARGET.Suite without it); with SOURCES, only the suites defined in
# those files (absolute paths) are registered, for a program that holds the suites of several names,
# taken from the program's JSON listing in LISTING, which an earlier step after the link wrote.
function(kivo_add_suite_tests target environment resource_lock)
  cmake_parse_arguments(S "" "NAME;LISTING" "SOURCES" ${ARGN})
  set(name ${target})
  if(S_NAME)
    set(name ${S_NAME})
  endif()
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  set(only "")
  if(S_SOURCES)
    set(sources_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suite_sources.txt")
    list(JOIN S_SOURCES "\n" listing)
    file(CONFIGURE OUTPUT "${sources_file}" CONTENT "${listing}\n")
    set(only -D "SOURCES_FILE=${sources_file}" -D "LISTING=${S_LISTING}")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "PROGRAM=$<TARGET_FILE:${target}>" -D "PREFIX=${name}." ${only}
            -D "OUTPUT=${suites_file}" -P "${PROJECT_SOURCE_DIR}/cmake/KivoListFixtures.cmake"
    BYPRODUCTS "${suites_file}"
    VERBATIM)
  set(properties "")
  if(environment)
    string(REPLACE ";" "\\;" environment "${environment}")
    string(APPEND properties " ENVIRONMENT [=[${environment}]=]")
  endif()
  if(resource_lock)
    string(APPEND properties " RESOURCE_LOCK [=[${resource_lock}]=]")
  endif()
  set(apply "")
  if(properties)
    set(apply "  set_tests_properties(\${kivo_suite_tests} PROPERTIES${properties})\n")
  endif()
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS [=[${suites_file}]=])\n"
    "  include([=[${suites_file}]=])\n"
    "${apply}"
    "else()\n"
    "  add_test([=[${name}_NOT_BUILT]=] [=[${name}_NOT_BUILT]=])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Links the imported package target PKG_TARGET (from pkg_check_modules) from the static archives
# named in ARGN (lib<name>.a, in link order) instead of its shared libraries; its include folders
# stay. The codec, signal-processing, wire and event libraries are only needed once a call starts,
# yet as shared libraries the loader maps them, and what they pull in, before the program's first
# line runs: every start of the client, and of every test program, paid for them.
function(kivo_link_static_archives pkg_target)
  set(archives "")
  foreach(name ${ARGN})
    find_library(KIVO_ARCHIVE_${name} NAMES lib${name}.a REQUIRED)
    list(APPEND archives "${KIVO_ARCHIVE_${name}}")
  endforeach()
  set_property(TARGET ${pkg_target} PROPERTY INTERFACE_LINK_LIBRARIES "${archives}")
  set_property(TARGET ${pkg_target} PROPERTY INTERFACE_LINK_OPTIONS "")
  set_property(TARGET ${pkg_target} PROPERTY INTERFACE_LINK_DIRECTORIES "")
endfunction()

# Has moc read only the project's headers and Qt's. moc reads every header a header it scans
# includes, in every folder of the target's include path: under the sanitizers' compile flags that
# is about 360 headers per run, most of them the C++ library's and other libraries' (GLib, libsoup,
# Opus), which declare nothing moc looks for; Qt's headers define the macros it must expand. Its
# output is the same without them, at under half the time. Every target with AUTOMOC in the tree
# below DIR runs moc through a wrapper that drops the other folders from its include path.
function(kivo_moc_reads_project_and_qt_headers dir)
  if(NOT TARGET Qt6::moc)
    return()
  endif()
  get_target_property(moc Qt6::moc IMPORTED_LOCATION)
  set(kept "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")
  foreach(qt_target Qt6::Core Qt6::Platform)
    if(TARGET ${qt_target})
      get_target_property(folders ${qt_target} INTERFACE_INCLUDE_DIRECTORIES)
      if(folders)
        list(APPEND kept ${folders})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES kept)
  set(patterns "")
  foreach(folder IN LISTS kept)
    string(APPEND patterns "    '-I${folder}'|'-I${folder}/'*) set -- \"$@\" \"$arg\" ;;\n")
  endforeach()
  set(wrapper "${PROJECT_BINARY_DIR}/kivo-moc")
  file(CONFIGURE OUTPUT "${wrapper}" CONTENT [=[#!/bin/sh
# moc with the project's and Qt's include folders only (cmake/KivoHelpers.cmake).
for arg; do
  shift
  case "$arg" in
@patterns@    -I*) ;;
    *) set -- "$@" "$arg" ;;
  esac
done
exec '@moc@' "$@"
]=] @ONLY)
  file(CHMOD "${wrapper}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
  set(folders "${dir}")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(automoc ${target} AUTOMOC)
      if(automoc)
        set_property(TARGET ${target} PROPERTY AUTOMOC_EXECUTABLE "${wrapper}")
      endif()
    endforeach()
    get_property(children DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${children})
  endwhile()
endfunction()
