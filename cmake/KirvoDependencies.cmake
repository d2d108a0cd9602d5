# SUNDIALS, SuiteSparse and the 64-bit-integer BLAS, all from Debian's packages.
# The stand-alone core and its tests link the shared libraries. The host plug-ins link the
# static ones, so that nothing the host has loaded can bind in their place; those are looked
# for only when plug-ins are built.

set(KIRVO_SUNDIALS_COMPONENTS
  cvodes idas nvecserial
  sunmatrixdense sunmatrixband sunmatrixsparse
  sunlinsoldense sunlinsolband sunlinsolklu sunlinsolspgmr sunlinsolspbcgs sunlinsolsptfqmr
  sunnonlinsolnewton sunnonlinsolfixedpoint
  generic)
set(KIRVO_SUITESPARSE_COMPONENTS klu amd colamd btf suitesparseconfig)

# The core's public headers include klu.h.
find_path(KIRVO_SUITESPARSE_INCLUDE_DIR NAMES klu.h PATH_SUFFIXES suitesparse REQUIRED)

function(kirvo_find_library_pair var name)
  find_library(${var}_SHARED NAMES ${name} REQUIRED)
  if(KIRVO_BUILD_MEX)
    find_library(${var}_STATIC NAMES lib${name}.a REQUIRED)
  endif()
endfunction()

set(KIRVO_SUNDIALS_SHARED "")
set(KIRVO_SUNDIALS_STATIC "")
foreach(c IN LISTS KIRVO_SUNDIALS_COMPONENTS)
  kirvo_find_library_pair(KIRVO_SUNDIALS_${c} sundials_${c})
  list(APPEND KIRVO_SUNDIALS_SHARED ${KIRVO_SUNDIALS_${c}_SHARED})
  list(APPEND KIRVO_SUNDIALS_STATIC ${KIRVO_SUNDIALS_${c}_STATIC})
endforeach()

set(KIRVO_SUITESPARSE_SHARED "")
set(KIRVO_SUITESPARSE_STATIC "")
foreach(c IN LISTS KIRVO_SUITESPARSE_COMPONENTS)
  kirvo_find_library_pair(KIRVO_SS_${c} ${c})
  list(APPEND KIRVO_SUITESPARSE_SHARED ${KIRVO_SS_${c}_SHARED})
  list(APPEND KIRVO_SUITESPARSE_STATIC ${KIRVO_SS_${c}_STATIC})
endforeach()

find_library(KIRVO_OPENBLAS64 NAMES openblas64 REQUIRED)

# Shared libraries for the stand-alone core and its tests.
add_library(kirvo_sundials INTERFACE)
target_link_libraries(kirvo_sundials INTERFACE ${KIRVO_SUNDIALS_SHARED} ${KIRVO_SUITESPARSE_SHARED} m)
add_library(kirvo_blas64 INTERFACE)
target_link_libraries(kirvo_blas64 INTERFACE ${KIRVO_OPENBLAS64})
