set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

add_compile_definitions(_FILE_OFFSET_BITS=64)
add_compile_options(-Wall -Wextra -Wformat=2)
# Records name only the fields that differ from their defaults.
add_compile_options(-Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # A "unique" symbol would pin the library in the host's memory for good.
  add_compile_options(-fno-gnu-unique)
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options(-Wno-restrict)  # fires inside std::string's own concatenation
  endif()
endif()
if(PCDN_WERROR)
  add_compile_options(-Werror)
endif()

if(PCDN_SANITIZE)
  add_compile_options(-fsanitize=${PCDN_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${PCDN_SANITIZE})
endif()
if(PCDN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
