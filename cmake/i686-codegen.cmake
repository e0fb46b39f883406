# Code generation of the shipping 32-bit build, shared by the mingw-w64 i686
# toolchain and the 32-bit Linux test build, so the tests run the arithmetic
# the products ship: Pentium Pro instructions and x87 floating point
# everywhere except the files whose suffix names an instruction set. No
# excess-precision switch: the code itself rounds explicitly where a float
# is cut to a whole unit, and the tests allow the last-place differences of
# extended intermediates (tests/support/float_eval.h).
set(MRV_I686_FLAGS "-march=pentiumpro -mfpmath=387")
