# Writes the built-in configuration of the test client: cmake -DTEMPLATE= -DOUT= -DCA_FILE= -DSITE_DOMAIN=
# -DUPDATE_ENDPOINT= -DUPDATER_PUBKEY= -DEARLY_PROBE_FRESHNESS_S= -P test_config.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/pem_literal.cmake)
file(READ "${CA_FILE}" pem)
plink_pem_literal(PLINK_CA_BUNDLE_LITERAL "${pem}")
set(PLINK_SITE_DOMAIN "${SITE_DOMAIN}")
set(PLINK_UPDATE_ENDPOINT "${UPDATE_ENDPOINT}")
set(PLINK_UPDATER_PUBKEY "${UPDATER_PUBKEY}")
set(PLINK_EARLY_PROBE_FRESHNESS_S "${EARLY_PROBE_FRESHNESS_S}")
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
