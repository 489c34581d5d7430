# Cross builds with Debian's cross compilers (g++-<triplet>): included by the
# toolchain file of each architecture, which sets `triplet` and the processor.
# Libraries of the target come from Debian's multiarch folders
# (/usr/lib/<triplet>), or from prefixes given in CMAKE_PREFIX_PATH; the target's
# programs run through the system's binfmt registration or an emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})
set(CMAKE_OBJCOPY ${triplet}-objcopy CACHE FILEPATH "objcopy of the target")
