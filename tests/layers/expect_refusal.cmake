# Runs the layer check on the fixture tree and wants it to fail with exactly these lines.
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${ROOT} -P ${CHECK}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(text "${out}${err}")
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with upward includes:\n${text}")
endif()
set(expected
  "layer check: platform/paths.h includes \"common/base/log.h\": platform (layer 0) may not include src/common/base (layer 3), as a module includes only lower layers"
  "layer check: veraz/veraz.cpp includes \"testbed/client/testbed.h\": veraz (layer 2) may not include testbed (above every layer), as a module includes only lower layers"
  "layer check: src/tool/client.cpp includes \"impl/install.h\": src/tool (layer 9) may not include src/impl (layer 9), as a module includes only lower layers"
  "layer check: src/impl/install.cpp includes \"../tool/client.h\": modules are named from the root, never with .."
  "layer check: 4 include(s) against the layers")
foreach(line IN LISTS expected)
  string(FIND "${text}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the check's output: ${line}\n--- output:\n${text}")
  endif()
endforeach()
# The allowed includes of the fixture (a lower layer, the module itself) are not reported.
foreach(allowed "task/component.h" "tool/ok.h" "<string>")
  string(FIND "${text}" "\"${allowed}\"" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "an allowed include was reported: ${allowed}\n${text}")
  endif()
endforeach()
