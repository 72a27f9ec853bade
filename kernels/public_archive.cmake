# Makes the library users link: the kernels archive's objects linked into one relocatable object in
# which every defined name but the bswap_ ones is local, so that nothing else of the library can
# meet a program's own names (a program's cpuid() or cpu_features() used to be called in its place).
# Run as cmake -DARCHIVE=... -DOUTPUT=... -DLINKER=... -DOBJCOPY=... -DAR=... -DWORK=... -P.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${AR}" x "${ARCHIVE}" WORKING_DIRECTORY "${WORK}" COMMAND_ERROR_IS_FATAL ANY)
file(GLOB objects "${WORK}/*.o")
execute_process(COMMAND "${LINKER}" -r -o "${WORK}/bswapkernels.o" ${objects} COMMAND_ERROR_IS_FATAL ANY)
# The section groups go too: a program with its own copy of an inline function (std::min, say) would
# otherwise have the linker drop the library's copy, which the library's now local references
# still point at.
execute_process(COMMAND "${OBJCOPY}" --wildcard "--keep-global-symbol=bswap_*" --remove-section=.group
                        "${WORK}/bswapkernels.o" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${OUTPUT}.tmp")
execute_process(COMMAND "${AR}" rcs "${OUTPUT}.tmp" "${WORK}/bswapkernels.o" COMMAND_ERROR_IS_FATAL ANY)
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
