# Compiles SOURCE with -DCASE_<CASE> and passes when the compiler fails with a message that
# contains EXPECTED. INCLUDES holds the include directories separated by "|".
string(REPLACE "|" ";" include_dirs "${INCLUDES}")
list(TRANSFORM include_dirs PREPEND "-I")
execute_process(
  COMMAND ${COMPILER} -std=c++20 -fsyntax-only ${include_dirs} -DCASE_${CASE} ${SOURCE}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(result EQUAL 0)
  message(FATAL_ERROR "case ${CASE} compiled, but must be refused")
endif()
string(FIND "${out}${err}" "${EXPECTED}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "case ${CASE} failed without \"${EXPECTED}\":\n${err}")
endif()
