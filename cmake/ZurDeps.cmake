# Third-party dependencies, all from Debian packages (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED COMPONENTS thread url program_options)
find_package(nlohmann_json 3.11 REQUIRED)

find_path(LIBEV_INCLUDE_DIR ev.h REQUIRED)
find_library(LIBEV_LIBRARY ev REQUIRED)
add_library(zur_libev INTERFACE)
target_include_directories(zur_libev INTERFACE ${LIBEV_INCLUDE_DIR})
target_link_libraries(zur_libev INTERFACE ${LIBEV_LIBRARY})

# UCX (libucx-dev): the peer link's transport and remote pages.
find_path(UCX_INCLUDE_DIR ucp/api/ucp.h REQUIRED)
find_library(UCP_LIBRARY ucp REQUIRED)
find_library(UCS_LIBRARY ucs REQUIRED)
add_library(zur_ucx INTERFACE)
target_include_directories(zur_ucx INTERFACE ${UCX_INCLUDE_DIR})
target_link_libraries(zur_ucx INTERFACE ${UCP_LIBRARY} ${UCS_LIBRARY})

# rdma-core verbs (libibverbs-dev): local port checks of the peer link.
find_library(IBVERBS_LIBRARY ibverbs REQUIRED)
add_library(zur_ibverbs INTERFACE)
target_link_libraries(zur_ibverbs INTERFACE ${IBVERBS_LIBRARY})

# rdma-core umad and MAD library (libibumad-dev, libibmad-dev): the
# transfer sender's MADs and the service-record client.
find_library(IBUMAD_LIBRARY ibumad REQUIRED)
find_library(IBMAD_LIBRARY ibmad REQUIRED)
add_library(zur_ibmad INTERFACE)
target_link_libraries(zur_ibmad INTERFACE ${IBMAD_LIBRARY} ${IBUMAD_LIBRARY})
