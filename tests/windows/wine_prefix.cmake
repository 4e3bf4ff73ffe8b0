# Makes the wine prefix, quietly, with its output in LOG. Without it the first programs started
# under wine (the build's test discovery runs several at once) would each set about making it.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${EMULATOR} wineboot -i OUTPUT_FILE ${LOG} ERROR_FILE ${LOG} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wineboot failed (${status}); see ${LOG}")
endif()
file(TOUCH ${STAMP})
