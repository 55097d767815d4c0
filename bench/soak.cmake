# The soak of the servers of two hosts on one machine: the brokers, the lock
# managers, vobgen's VOBs, the three servers, hostparam, vobfacts, dbinspect.
# tests/tools defines vobgen, vobfacts and hostparam (in every tree).
add_executable(soak ${CMAKE_SOURCE_DIR}/bench/soak.cpp)
target_link_libraries(soak PRIVATE orvovob orvokvfs orvodb_ldb orvodb_layout orvodbe orvoxdr orvocredmap
                      orvotbs orvohost orvoks orvont orvoks orvont Threads::Threads)
target_compile_definitions(soak PRIVATE HUBD="$<TARGET_FILE:hubd>" WARDEN="$<TARGET_FILE:warden>"
  OBJECTD="$<TARGET_FILE:objectd>" POOLD="$<TARGET_FILE:poold>" XFERD="$<TARGET_FILE:xferd>"
  VOBGEN="$<TARGET_FILE:vobgen>" VOBFACTS="$<TARGET_FILE:vobfacts>" HOSTPARAM="$<TARGET_FILE:hostparam>"
  DBINSPECT="$<TARGET_FILE:dbinspect>" DB_DICT_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(soak hubd warden objectd poold xferd vobgen vobfacts hostparam dbinspect vob_dicts)
