# Helpers shared by every folder.
#
# mrv_simd_sources(<target> <files...>): files named *_sse2.cpp or *_mmx.cpp hold
# processor-specific kernels. Only they are compiled for that instruction set, so
# the generic forms stay runnable on processors without it (the 32-bit build).
function(mrv_simd_sources target)
  foreach(f IN LISTS ARGN)
    target_sources(${target} PRIVATE ${f})
    if(f MATCHES "_sse2\\.cpp$")
      set_source_files_properties(${f} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-msse2")
    elseif(f MATCHES "_sse\\.cpp$")
      set_source_files_properties(${f} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-msse")
    elseif(f MATCHES "_mmx\\.cpp$")
      set_source_files_properties(${f} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-mmmx")
    endif()
  endforeach()
endfunction()

# mrv_module(<target> [DEPS <targets...>])
# A static library of every .cpp in the calling folder (processor-specific
# files by suffix, see above), and, when the folder has tests/, one test
# executable `<target>_tests` of every tests/*_test.cpp. Files are globbed so
# that adding a module means adding its files, nothing else.
function(mrv_module target)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} STATIC)
    mrv_simd_sources(${target} ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${M_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
  if(MRV_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    if(tests)
      mrv_add_test(${target}_tests SOURCES ${tests} LIBS ${target})
      target_include_directories(${target}_tests PRIVATE ${PROJECT_SOURCE_DIR})
    endif()
  endif()
endfunction()

# mrv_product(<target> <expected-exports-file | ->)
# Lists a shipped PE file for scripts/check-products.sh: every product of the
# build goes into <build>/products.txt as `path|exports-file`, the exports
# file given relative to the source tree (or - for no export check).
function(mrv_product target exports)
  set_property(GLOBAL APPEND PROPERTY MRV_PRODUCTS "$<TARGET_FILE:${target}>|${exports}")
  get_property(deferred GLOBAL PROPERTY MRV_PRODUCTS_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY MRV_PRODUCTS_DEFERRED ON)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _mrv_write_products)
  endif()
endfunction()

function(_mrv_write_products)
  get_property(products GLOBAL PROPERTY MRV_PRODUCTS)
  list(JOIN products "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/products.txt CONTENT "${content}\n")
endfunction()

# mrv_binary(<target> DLL|EXE [OUTPUT_NAME <name>] [DEF <file.def>] [RC <file.rc>]
#            [EXPORTS <expected-exports-file | ->] [LIBS <libs...>] SOURCES <files...>)
# A shipped Windows product: a DLL whose export names (and ordinals) come
# from its .def file, or a GUI executable; with its resource script; listed
# for scripts/check-products.sh through mrv_product (EXPORTS defaults to -).
# Its include root holds its own folder only (see mrv_include_roots): the
# deliverables share no code, so a product cannot reach another one's
# internals; one that binds the audio library adds its public headers with
# LIBS mrv_oal_headers. Relative paths are taken from the calling folder.
function(mrv_binary target kind)
  cmake_parse_arguments(B "" "OUTPUT_NAME;DEF;RC;EXPORTS" "LIBS;SOURCES" ${ARGN})
  if(kind STREQUAL "DLL")
    add_library(${target} SHARED ${B_SOURCES})
    set_target_properties(${target} PROPERTIES PREFIX "")
  elseif(kind STREQUAL "EXE")
    add_executable(${target} WIN32 ${B_SOURCES})
  else()
    message(FATAL_ERROR "mrv_binary(${target}): kind must be DLL or EXE, not ${kind}")
  endif()
  if(B_DEF)
    target_sources(${target} PRIVATE ${B_DEF})
  endif()
  if(B_RC)
    target_sources(${target} PRIVATE ${B_RC})
  endif()
  if(B_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${B_OUTPUT_NAME})
  endif()
  mrv_include_roots(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${B_LIBS})
  if(NOT B_EXPORTS)
    set(B_EXPORTS -)
  endif()
  mrv_product(${target} ${B_EXPORTS})
endfunction()

# mrv_include_roots(<target> <PRIVATE|PUBLIC|INTERFACE> <folder>)
# The include root for the code of one deliverable: a folder of the build
# tree that holds only a link to <folder> under its own name, so that
# "proxy/device.h" is found and "audio/engine/bus.h" is not (a violation
# fails the build). The audio library's public headers come with the target
# mrv_oal_headers, for the product that may use them.
function(mrv_include_roots target scope folder)
  get_filename_component(name ${folder} NAME)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${name})
  if(NOT IS_SYMLINK ${root}/${name})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${folder} ${root}/${name} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()
