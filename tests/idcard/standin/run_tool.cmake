# Runs norvex40-idcard for one case and checks its exit code, its output files and their modes.
# -DTOOL=... -DDRIVER=libNorvex40.so -DCASE=... -DSDK=stand-in folder -DDECOY=decoy folder -DWORK=scratch prefix
#   read            a card with fingerprints, SDK named by the setting
#   nofingerprints  a card without fingerprints
#   nocard, readfail, noreader (no SDK where the setting points), nomodule (no RX640 in the farm)
#   owndir          no setting: the SDK beside the driver library is used, decoys in the current
#                   directory are not
# A scratch folder of this run's own, so that two runs of the suite at once never share one.
string(RANDOM LENGTH 12 _run)
set(WORK ${WORK}-${_run})
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/appdata ${WORK}/cwd)
set(_out ${WORK}/out)
set(_steer "")
set(_sdk_env NORVEX40_IDCARD_SDK_DIR=${SDK})
set(_sim "")
set(_libpath "")
set(_expect 0)
if(CASE STREQUAL "owndir")
  set(_sdk_env --unset=NORVEX40_IDCARD_SDK_DIR)
  # The library goes with the name its SONAME gives the loader (and the file that name points to).
  file(COPY ${DRIVER} DESTINATION ${WORK}/driver FOLLOW_SYMLINK_CHAIN)
  file(COPY ${SDK}/libsdtapi.so ${SDK}/libWltRS.so DESTINATION ${WORK}/driver)
  file(COPY ${DECOY}/libsdtapi.so ${DECOY}/libWltRS.so DESTINATION ${WORK}/cwd)
  set(_libpath LD_LIBRARY_PATH=${WORK}/driver)
  set(CASE read)
elseif(CASE STREQUAL "nomodule")
  set(_sim rx410@0)
  set(_expect 2)
elseif(CASE STREQUAL "nofingerprints")
  set(_steer nofingerprints)
elseif(CASE STREQUAL "nocard")
  set(_steer nocard)
  set(_expect 3)
elseif(CASE STREQUAL "readfail")
  set(_steer readfail)
  set(_expect 4)
elseif(CASE STREQUAL "noreader")
  # No SDK where the setting points: the port never opens.
  set(_sdk_env NORVEX40_IDCARD_SDK_DIR=${WORK}/no-sdk-here)
  set(_expect 2)
endif()

string(TIMESTAMP _start "%s")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${_sdk_env} ${_libpath} NORVEX40_SIM=${_sim} NORVEX40_APPDATA=${WORK}/appdata
    NORVEX40_STANDIN_SDK=${_steer} NORVEX40_STANDIN_DECOY_MARKER=${WORK}/decoy-loaded
    ${TOOL} --read ${_out} --simulate
  WORKING_DIRECTORY ${WORK}/cwd
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _stdout ERROR_VARIABLE _stderr)
string(TIMESTAMP _end "%s")
message(STATUS "exit ${_rc}\n${_stdout}${_stderr}")
if(NOT _rc EQUAL _expect)
  message(FATAL_ERROR "expected exit code ${_expect}, got ${_rc}")
endif()
if(EXISTS ${WORK}/decoy-loaded)
  message(FATAL_ERROR "a library from the current directory was loaded")
endif()
# The waits for an absent module pass in virtual time.
math(EXPR _seconds "${_end} - ${_start}")
if(_seconds GREATER 5)
  message(FATAL_ERROR "took ${_seconds} s of real time")
endif()

function(expect_file name size)
  if(NOT EXISTS ${_out}/${name})
    message(FATAL_ERROR "${name} missing")
  endif()
  file(SIZE ${_out}/${name} _size)
  if(NOT _size EQUAL ${size})
    message(FATAL_ERROR "${name}: ${_size} bytes, expected ${size}")
  endif()
  execute_process(COMMAND stat -c %a ${_out}/${name} OUTPUT_VARIABLE _mode OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _mode STREQUAL "600")
    message(FATAL_ERROR "${name}: mode ${_mode}, expected 600")
  endif()
endfunction()

if(CASE STREQUAL "read")
  expect_file(card_text.dat 256)
  expect_file(photo.bmp 1033)
  expect_file(fingerprint1.dat 512)
  expect_file(fingerprint2.dat 512)
elseif(CASE STREQUAL "nofingerprints")
  expect_file(card_text.dat 256)
  expect_file(photo.bmp 1033)
  if(EXISTS ${_out}/fingerprint1.dat OR EXISTS ${_out}/fingerprint2.dat)
    message(FATAL_ERROR "fingerprint files written for a card without fingerprints")
  endif()
else()
  if(EXISTS ${_out}/card_text.dat OR EXISTS ${_out}/photo.bmp)
    message(FATAL_ERROR "card files left after a failed read")
  endif()
endif()

file(REMOVE_RECURSE ${WORK})
