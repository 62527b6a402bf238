# Built-in configuration: fixed at build time, generated into plink_build_config.h, never read at run time.
set(PLINK_SITE_DOMAIN "vimbala.example" CACHE STRING "The site's domain (lower-case host name)")
set(PLINK_UPDATE_ENDPOINT "https://update.vimbala.example/appupdate/latest.json" CACHE STRING "Update manifest URL")
set(PLINK_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTVFODJBMjkyMDc0MkIxMgpSV1FTSzNRZ0tTcm9GUVZhQkdRL3BGQ3BEUlA0eXYvTVJDdVRzNHNmK3Z5cldpT2hubEwxbkI3cgo="
  CACHE STRING "Base64 of the minisign public-key file that signs updates")
set(PLINK_EARLY_PROBE_FRESHNESS_S 30 CACHE STRING
  "Seconds the start-up site probe's outcome stays good for the start page's first check")
set(PLINK_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM bundle that becomes the built-in root set")

if(NOT EXISTS "${PLINK_CA_BUNDLE}")
  message(FATAL_ERROR "PLINK_CA_BUNDLE does not exist: ${PLINK_CA_BUNDLE}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PLINK_CA_BUNDLE}")
file(READ "${PLINK_CA_BUNDLE}" PLINK_CA_BUNDLE_PEM)
include(${CMAKE_CURRENT_LIST_DIR}/pem_literal.cmake)
plink_pem_literal(PLINK_CA_BUNDLE_LITERAL "${PLINK_CA_BUNDLE_PEM}")

set(PLINK_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
configure_file(${PROJECT_SOURCE_DIR}/cmake/plink_build_config.h.in ${PLINK_GENERATED_DIR}/plink_build_config.h @ONLY)
# The program's version is the project's, written once in project(VERSION).
configure_file(${PROJECT_SOURCE_DIR}/cmake/plink_version.h.in ${PLINK_GENERATED_DIR}/plink_version.h @ONLY)

# Reference test data from public suites, read-only, beside the repository.
set(PLINK_TESTDATA_DIR "${PROJECT_SOURCE_DIR}/../shared/testdata" CACHE PATH "Reference test data (read-only)")
