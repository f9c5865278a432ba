# Debian's own interpreter (python3-dev, python3-numpy) and pybind11-dev,
# for the Python module and the fuzzer that embeds it. `component` is the
# Python3 one they need: Development.Module for a module, Development.Embed
# for a program that holds an interpreter. Sets sorvel_python_found.
macro(sorvel_find_python component)
  if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3)
  endif()
  find_package(Python3 COMPONENTS Interpreter ${component} NumPy)
  set(sorvel_python_found OFF)
  if(Python3_FOUND)
    set(PYBIND11_FINDPYTHON ON)
    find_package(pybind11 CONFIG)
    if(pybind11_FOUND)
      set(sorvel_python_found ON)
    endif()
  endif()
endmacro()
