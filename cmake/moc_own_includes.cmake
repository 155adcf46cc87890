# moc follows every #include it can find, only to learn macros. Given the compiler's own include
# folders as well, it reads the whole standard library for each header: a third of a second of
# work and a second of file lookups per header, twice per build (AUTOMOC runs again in every fresh
# checkout, compiler cache or not). Nothing moc needs from our headers is defined there, and
# the generated code is the same without them; the wrapper leaves those folders out.

function(mirevo_moc_wrapper out)
  get_target_property(real_moc Qt6::moc IMPORTED_LOCATION)
  if(NOT real_moc)
    get_target_property(configs Qt6::moc IMPORTED_CONFIGURATIONS)
    list(GET configs 0 first_config)
    get_target_property(real_moc Qt6::moc IMPORTED_LOCATION_${first_config})
  endif()
  set(patterns "")
  foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    list(APPEND patterns "\"-I${dir}\"")
  endforeach()
  list(JOIN patterns "|" patterns)
  set(wrapper "${CMAKE_BINARY_DIR}/moc_own_includes.sh")
  file(CONFIGURE OUTPUT "${wrapper}" CONTENT [=[#!/bin/sh
for arg do
  shift
  case $arg in
    @patterns@) continue ;;
  esac
  set -- "$@" "$arg"
done
exec "@real_moc@" "$@"
]=] @ONLY)
  file(CHMOD "${wrapper}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(${out} "${wrapper}" PARENT_SCOPE)
endfunction()

# Every target defined so far, in every folder, that runs moc.
function(mirevo_moc_wrapper_all_targets directory wrapper)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
      set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE "${wrapper}")
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    mirevo_moc_wrapper_all_targets("${subdirectory}" "${wrapper}")
  endforeach()
endfunction()
