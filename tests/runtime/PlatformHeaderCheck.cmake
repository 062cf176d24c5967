# Fails when a source of the library or the catalogue outside TqApi/runtime/
# and TqApi/gige/ includes a header for threads, eventfd, timerfd or poll:
# those services are reached only through the runtime's classes. The front
# ends (app/, cli/, update/) sit above the public functions, cannot reach the
# library's runtime, and use the standard library's threads for their
# workers. Run as: cmake -DROOT=<source dir> -P PlatformHeaderCheck.cmake
set(pattern "#[ \t]*include[ \t]*[<\"](pthread\\.h|thread|mutex|shared_mutex|condition_variable|future|semaphore|sys/eventfd\\.h|sys/timerfd\\.h|poll\\.h|sys/poll\\.h|sys/epoll\\.h)[>\"]")
set(offenders)
foreach(area TqApi catalogue)
  file(GLOB_RECURSE sources ${ROOT}/${area}/*.h ${ROOT}/${area}/*.hpp ${ROOT}/${area}/*.c ${ROOT}/${area}/*.cpp)
  foreach(f ${sources})
    if(f MATCHES "/TqApi/(runtime|gige)/")
      continue()
    endif()
    file(STRINGS ${f} hits REGEX "${pattern}")
    if(hits)
      list(APPEND offenders "${f}: ${hits}")
    endif()
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n" text)
  message(FATAL_ERROR "platform headers outside the runtime:\n${text}")
endif()
