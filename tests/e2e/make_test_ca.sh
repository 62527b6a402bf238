#!/bin/sh
# A throw-away CA for the loopback test site, made in the build folder; the site's certificate is issued
# from it by each test run.  Usage: make_test_ca.sh OUT_DIR
set -eu
out=$1
mkdir -p "$out"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
  -subj "/CN=vimbalaPlink end-to-end test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$out/ca.key.tmp" -out "$out/ca.pem.tmp" 2>/dev/null
mv "$out/ca.key.tmp" "$out/ca.key"
mv "$out/ca.pem.tmp" "$out/ca.pem"
