# Makes the folder the toolkit's setup installs, anew, so that nothing of an
# earlier build stays in it: cmake -DSTAGE=FOLDER -DFILES=LIST -P stage_folder.cmake,
# LIST holding one "installed/path|source" a line.
file(REMOVE_RECURSE ${STAGE})
file(STRINGS ${FILES} entries)
foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 installed)
    list(GET parts 1 source)
    if(NOT EXISTS ${source})
        message(FATAL_ERROR "${source} is missing: ./build.sh build makes it")
    endif()
    get_filename_component(folder ${STAGE}/${installed} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(COPY_FILE ${source} ${STAGE}/${installed} ONLY_IF_DIFFERENT)
endforeach()
