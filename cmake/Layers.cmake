# The layers of the project, lowest first. A module (one library folder) may include and
# link only modules of lower layers; modules of one layer are peers and stay apart.
# Folders not listed here (tools, testbed, tests, bench, fuzz) sit above every layer.
#
# Each entry: <folder>=<layer>. The include prefix of a folder is the folder with a
# leading "src/" left out ("src/common/base" is included as "common/base/...").
set(VANTREL_LAYERS
  platform=0
  kits/cmdline=1 kits/ipc=1 kits/archive=1 kits/ui=1
  veraz=2 report=2
  src/common/base=3
  src/common/net=4
  src/common/data=5
  src/common/feedback=6
  src/global_config=7
  src/task=8
  src/tool=9 src/impl=9 src/toast=9
  src/wrapper=10
  src/boot=11
)

# vantrel_layer_of(<folder relative to the project> <out-var>): the layer number, or empty
# for a folder above the layers.
function(vantrel_layer_of folder out)
  set(_layer "")
  foreach(entry IN LISTS VANTREL_LAYERS)
    string(REPLACE "=" ";" _pair "${entry}")
    list(GET _pair 0 _folder)
    list(GET _pair 1 _number)
    if(folder STREQUAL _folder)
      set(_layer ${_number})
    endif()
  endforeach()
  set(${out} "${_layer}" PARENT_SCOPE)
endfunction()
