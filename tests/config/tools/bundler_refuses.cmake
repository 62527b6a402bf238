# cmake -DBUNDLER= -DWORK= -P bundler_refuses.cmake: the bundler fails on a missing folder and on one that
# holds only an empty subfolder, names the reason, and writes no table; a folder with a file still bundles.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/empty/sub" "${WORK}/one")
file(WRITE "${WORK}/one/index.html" "<p>x</p>")

function(bundle folder expect_rc expect_text)
  execute_process(COMMAND "${BUNDLER}" "${folder}" "${WORK}/out.cpp" "${WORK}/out.h" "t::pages"
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc STREQUAL expect_rc)
    message(FATAL_ERROR "bundling ${folder}: exit ${rc}, expected ${expect_rc}: ${err}")
  endif()
  if(NOT err MATCHES "${expect_text}")
    message(FATAL_ERROR "bundling ${folder}: '${err}' does not say '${expect_text}'")
  endif()
  if(NOT rc EQUAL 0 AND EXISTS "${WORK}/out.cpp")
    message(FATAL_ERROR "bundling ${folder} failed but wrote a table")
  endif()
endfunction()

bundle("${WORK}/missing" 1 "does not exist")
bundle("${WORK}/empty" 1 "holds no files")
bundle("${WORK}/one" 0 "")
