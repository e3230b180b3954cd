// The product's handler for an uncaught C++ exception: ends the process, as the library's default does.
#include <cstdlib>
#include <exception>

// The library's default handler prints the exception's demangled type to standard error before it
// aborts. This GUI process has no standard error to print to, and the demangler it links in is a
// large share of a download that every new user waits for. Defining the handler here keeps the
// library's copy, and the demangler with it, out of the executable.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
