# pelliwig_pkg(<NAME> <module>...): the pkg-config modules as the imported target PkgConfig::<NAME>,
# visible to every folder. Each folder names what it uses; a name already found is not looked up
# again, so one name stands for one set of modules throughout.
find_package(PkgConfig REQUIRED)

function(pelliwig_pkg name)
  if(NOT TARGET PkgConfig::${name})
    pkg_check_modules(${name} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
  endif()
endfunction()
