# Shared build settings and helpers for the engine's libraries, tests, fuzzers and benchmarks.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# Flags every target of ours gets. Contraction stays off so delta-coded floats
# round-trip bit for bit between builds.
add_library(orvane_flags INTERFACE)
target_compile_options(orvane_flags INTERFACE
  -Wall -Wextra -ffp-contract=off
  $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
target_link_libraries(orvane_flags INTERFACE Threads::Threads)

if(ORVANE_SANITIZE)
  target_compile_options(orvane_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(orvane_flags INTERFACE -fsanitize=address,undefined)
  target_compile_definitions(orvane_flags INTERFACE ORVANE_SANITIZED=1)
endif()
if(ORVANE_FUZZ)
  # Libraries get coverage instrumentation; only the fuzz executables link the driver.
  target_compile_options(orvane_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()

# orvane_library(NAME DIR [DEPS ...])
# An object library of every source below DIR. DEPS are the lower layers it may
# use. Object libraries keep every object file, so objects that only register
# commands, cvars or loggers from global constructors are never dropped.
function(orvane_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT srcs)
    set(srcs "${CMAKE_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(${name} OBJECT ${srcs})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC orvane_flags ${ARG_DEPS})
  # Objects only reach direct dependents, so remember the whole closure.
  set(closure ${name})
  foreach(dep ${ARG_DEPS})
    if(DEFINED ORVANE_CLOSURE_${dep})
      list(APPEND closure ${ORVANE_CLOSURE_${dep}})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set(ORVANE_CLOSURE_${name} ${closure} CACHE INTERNAL "")
endfunction()

# Link a layer and everything below it into an executable.
function(orvane_link_layers target)
  set(all)
  foreach(lib ${ARGN})
    list(APPEND all ${ORVANE_CLOSURE_${lib}})
  endforeach()
  list(REMOVE_DUPLICATES all)
  target_link_libraries(${target} PRIVATE ${all})
endfunction()
