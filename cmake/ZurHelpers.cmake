# Build helpers shared by every folder.

# zur_write_if_changed(<file> <text>)
# Writes a file generated at configure time only when its text changes, so
# that what depends on it (a link's version script) is not rebuilt by every
# configure.
function(zur_write_if_changed file text)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${file} "${text}")
endfunction()

# zur_add_object_library(<name> [LIBS ...])
# One OBJECT library per source folder, from every .cpp/.c in it, so that new
# files need no build edit and every file compiles once.
function(zur_add_object_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources)
    # A folder whose first sources have not landed yet: an empty unit keeps
    # the target real so that everything linking it still configures.
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} OBJECT ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${name} PRIVATE ZUR_BUILDING_LIBRARY)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# zur_add_shared_twin(<object library>)
# With ZUR_TEST_SHARED_ENGINE (sanitizer builds), test programs link a
# shared twin of each engine object library instead of a copy of its
# objects: one instrumented engine on disk instead of one in every test
# program. A twin compiles the same sources with default visibility, for
# tests only; the shipped libraries keep their hidden objects. Twins are
# resolved against each other and the test program at load time, so a
# program links the same folders, fakes included, as it would statically.
# With ZUR_API_EXPORT_LIST the object library itself compiles with default
# visibility and its twin links those objects: the engine compiles once,
# and the shipped libraries' version scripts alone decide what they export.
function(zur_add_shared_twin objlib)
  set(twin ${objlib}_shared)
  if(ZUR_API_EXPORT_LIST)
    set_target_properties(${objlib} PROPERTIES CXX_VISIBILITY_PRESET default C_VISIBILITY_PRESET default
      VISIBILITY_INLINES_HIDDEN OFF)
    add_library(${twin} SHARED EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${objlib}>)
  else()
    get_target_property(sources ${objlib} SOURCES)
    get_target_property(dir ${objlib} SOURCE_DIR)
    set(files)
    foreach(s ${sources})
      if(NOT IS_ABSOLUTE ${s})
        set(s ${dir}/${s})
      endif()
      list(APPEND files ${s})
    endforeach()
    add_library(${twin} SHARED EXCLUDE_FROM_ALL ${files})
    foreach(p INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
      get_target_property(v ${objlib} ${p})
      if(v)
        set_property(TARGET ${twin} PROPERTY ${p} ${v})
      endif()
    endforeach()
  endif()
  target_include_directories(${twin} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  set_target_properties(${twin} PROPERTIES CXX_VISIBILITY_PRESET default C_VISIBILITY_PRESET default
    VISIBILITY_INLINES_HIDDEN OFF LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/lib)
  # What the object library links beyond other object libraries: those are
  # twins of their own, which the tests name.
  set(queue ${objlib})
  set(seen)
  set(external)
  while(queue)
    list(POP_FRONT queue lib)
    if(lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    if(TARGET ${lib})
      get_target_property(type ${lib} TYPE)
      if(type STREQUAL "OBJECT_LIBRARY")
        get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
        if(deps)
          list(APPEND queue ${deps})
        endif()
        continue()
      endif()
    endif()
    list(APPEND external ${lib})
  endwhile()
  target_link_libraries(${twin} PUBLIC ${external})
  if(ZUR_HAVE_LLD)
    target_link_options(${twin} PRIVATE -fuse-ld=lld)
  endif()
endfunction()

# zur_test_libs(<out> libs...)
# The libraries a test program links: twins in place of the object
# libraries that have one.
function(zur_test_libs out)
  set(libs)
  foreach(l ${ARGN})
    set(owner)
    if(l MATCHES "^\\$<TARGET_PROPERTY:([A-Za-z0-9_]+),INTERFACE_LINK_LIBRARIES>$")
      set(owner ${CMAKE_MATCH_1})
    endif()
    if(ZUR_TEST_SHARED_ENGINE AND TARGET ${l}_shared)
      list(APPEND libs ${l}_shared)
    elseif(ZUR_TEST_SHARED_ENGINE AND owner AND TARGET ${owner}_shared)
      # The twin's own links stand for its object library's.
    else()
      list(APPEND libs ${l})
    endif()
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# zur_add_plugin(<name> SOURCES ... [LIBS ...] [OBJECTS ...] EXPORTS sym...
#                [EXPORT_LISTS file...] [OUTPUT_DIR dir]
#                [SYMBOLIC_FUNCTIONS] [HOST_UNDEFINED])
# A MODULE library that carries its own hidden copies of the foundation
# objects it links and exports only the listed entry points. EXPORT_LISTS
# are generated files of further names, one a line, read at build time.
# SYMBOLIC_FUNCTIONS binds only calls to the plug-in's own code, so that its
# exported data may resolve to the host's; HOST_UNDEFINED leaves names for
# the host process to define.
function(zur_add_plugin name)
  cmake_parse_arguments(ARG "SYMBOLIC_FUNCTIONS;HOST_UNDEFINED" "OUTPUT_DIR" "SOURCES;LIBS;OBJECTS;EXPORTS;EXPORT_LISTS" ${ARGN})
  set(objs)
  foreach(o ${ARG_OBJECTS})
    list(APPEND objs $<TARGET_OBJECTS:${o}>)
  endforeach()
  add_library(${name} MODULE ${ARG_SOURCES} ${objs})
  set_target_properties(${name} PROPERTIES PREFIX "lib")
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  foreach(o ${ARG_OBJECTS})
    target_link_libraries(${name} PRIVATE $<TARGET_PROPERTY:${o},INTERFACE_LINK_LIBRARIES>)
  endforeach()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  if(ARG_EXPORT_LISTS)
    add_custom_command(OUTPUT ${map}
      COMMAND ${CMAKE_COMMAND} -DOUT=${map} "-DNAMES=${ARG_EXPORTS}" "-DLISTS=${ARG_EXPORT_LISTS}"
              -P ${PROJECT_SOURCE_DIR}/cmake/ZurVersionScript.cmake
      DEPENDS ${ARG_EXPORT_LISTS} ${PROJECT_SOURCE_DIR}/cmake/ZurVersionScript.cmake
      VERBATIM)
    add_custom_target(${name}_version_script DEPENDS ${map})
    add_dependencies(${name} ${name}_version_script)
  else()
    set(text "{\n  global:\n")
    foreach(s ${ARG_EXPORTS})
      string(APPEND text "    ${s};\n")
    endforeach()
    string(APPEND text "  local: *;\n};\n")
    zur_write_if_changed(${map} "${text}")
  endif()
  set(flags -Wl,--version-script=${map})
  if(NOT ARG_HOST_UNDEFINED)
    list(APPEND flags -Wl,--no-undefined)
  endif()
  if(ARG_SYMBOLIC_FUNCTIONS)
    list(APPEND flags -Wl,-Bsymbolic-functions)
  else()
    list(APPEND flags -Wl,-Bsymbolic)
  endif()
  target_link_options(${name} PRIVATE ${flags})
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${map})
  if(ARG_OUTPUT_DIR)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
  endif()
endfunction()

# Under ThreadSanitizer unoptimised test code that polls what the threads
# under test write falls ever further behind them; there it keeps the
# build's level.
if(SANITIZE MATCHES "thread")
  set(ZUR_TEST_OPTIMIZE)
else()
  set(ZUR_TEST_OPTIMIZE -O0)
endif()

# zur_test_compile_options(<target>)
# Test code is most of a build's compile time and none of what it measures:
# it compiles unoptimised (the code under test keeps the build's level), with
# the test headers that nearly every test includes precompiled once.
function(zur_test_compile_options target)
  target_compile_options(${target} PRIVATE ${ZUR_TEST_OPTIMIZE})
  # Names a twin needs from the program (a fake) resolve only to names the
  # program exports.
  if(ZUR_TEST_SHARED_ENGINE)
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET default C_VISIBILITY_PRESET default
      VISIBILITY_INLINES_HIDDEN OFF)
  endif()
  if(TARGET zur_test_pch)
    target_precompile_headers(${target} REUSE_FROM zur_test_pch)
  endif()
endfunction()

# zur_add_folder_tests(<folder> LIBS ...)
# One GoogleTest executable per tests/<folder>/*_test.cpp, named
# <folder>_<file>, discovered into CTest. Files named *_slow_test.cpp get the
# label "slow", the others "fast".
function(zur_add_folder_tests folder)
  cmake_parse_arguments(ARG "" "" "LIBS;SUPPORT" ${ARGN})
  set(static_libs ${ARG_LIBS})
  zur_test_libs(ARG_LIBS ${ARG_LIBS})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  # The support sources compile once for the folder, with the tests' flags,
  # instead of once in every test program.
  set(support_objects)
  if(ARG_SUPPORT)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(MAKE_C_IDENTIFIER "${rel}_test_support" support)
    add_library(${support} OBJECT ${ARG_SUPPORT})
    target_include_directories(${support} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${support} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock Threads::Threads)
    target_compile_definitions(${support} PRIVATE
      ZUR_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}"
      ZUR_TEST_STAGE_DIR="${ZUR_STAGE_DIR}"
      ZUR_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # Compiled as the programs' own sources were.
    set_target_properties(${support} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${support} PRIVATE -fPIE)
    zur_test_compile_options(${support})
    set(support_objects $<TARGET_OBJECTS:${support}>)
    set(${folder}_TEST_SUPPORT_OBJECTS ${support_objects} PARENT_SCOPE)
  endif()
  foreach(t ${tests})
    get_filename_component(stem ${t} NAME_WE)
    set(target ${folder}_${stem})
    add_executable(${target} ${t} ${support_objects})
    zur_test_compile_options(${target})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/${folder})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    # A program that loads the staged engine library itself keeps its own
    # hidden copy: the twins' exported names would stand in for the
    # library's own.
    set(libs ${ARG_LIBS})
    if(target IN_LIST ZUR_TESTS_LINKED_STATICALLY)
      set(libs ${static_libs})
    endif()
    target_link_libraries(${target} PRIVATE ${libs} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
    if(ZUR_HAVE_LLD)
      target_link_options(${target} PRIVATE -fuse-ld=lld)
    endif()
    target_compile_definitions(${target} PRIVATE
      ZUR_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}"
      ZUR_TEST_STAGE_DIR="${ZUR_STAGE_DIR}"
      ZUR_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    if(stem MATCHES "_slow_test$")
      set(label slow)
    else()
      set(label fast)
    endif()
    gtest_discover_tests(${target} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# zur_add_layout_library(<library> PREFIX <include/prefix> DATA json...
#                        [IMPORTS file:prefix ...] [LIBS ...])
# Runs the layout generator at build time into <build>/generated/<prefix>:
# a header and a source per data file, the registry source and the list of
# exported symbols. Builds the static PIC library zur_<library> of the
# layouts (linking LIBS) and zur_<library>_registry, the table of every
# layout for tests. Sets <library>_SYMS, the generated list of the five
# function names of every layout, in the caller's scope.
set(ZUR_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(ZUR_LAYOUTGEN ${PROJECT_SOURCE_DIR}/src/packets/layoutgen/layoutgen.py)
function(zur_add_layout_library library)
  cmake_parse_arguments(ARG "" "PREFIX" "DATA;IMPORTS;LIBS" ${ARGN})
  set(out ${ZUR_GENERATED_DIR}/${ARG_PREFIX})
  set(sources)
  set(outputs)
  foreach(d ${ARG_DATA})
    get_filename_component(stem ${d} NAME_WE)
    list(APPEND sources ${out}/${stem}.c)
    list(APPEND outputs ${out}/${stem}.c ${out}/${stem}.h)
  endforeach()
  set(import_args)
  set(import_files)
  foreach(i ${ARG_IMPORTS})
    list(APPEND import_args --import ${i})
    string(REGEX REPLACE ":[^:]*$" "" f ${i})
    list(APPEND import_files ${f})
  endforeach()
  add_custom_command(
    OUTPUT ${outputs} ${out}/${library}_registry.c ${out}/${library}.syms
    COMMAND /usr/bin/python3 ${ZUR_LAYOUTGEN} --library ${library} --out ${out}
            --include-prefix ${ARG_PREFIX} ${import_args} ${ARG_DATA}
    DEPENDS ${ZUR_LAYOUTGEN} ${ARG_DATA} ${import_files}
    COMMENT "Generating layouts of ${library}"
    VERBATIM)
  add_library(zur_${library} STATIC ${sources})
  target_link_libraries(zur_${library} PUBLIC ${ARG_LIBS})
  add_library(zur_${library}_registry STATIC ${out}/${library}_registry.c)
  target_link_libraries(zur_${library}_registry PUBLIC zur_${library})
  set(${library}_SYMS ${out}/${library}.syms PARENT_SCOPE)
endfunction()
