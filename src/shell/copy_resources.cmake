# Copies the resource folders the back end reads beside the executable, when the source has them.
cmake_minimum_required(VERSION 3.25)
foreach(dir IN ITEMS bundled-bots bundled-pine)
  if(IS_DIRECTORY "${SOURCE_DIR}/${dir}")
    file(COPY "${SOURCE_DIR}/${dir}" DESTINATION "${DEST_DIR}")
  endif()
endforeach()
