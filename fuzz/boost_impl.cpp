// Boost.JSON and Boost.URL compiled once for every target: these definitions take the place of
// the shared libraries' (this object comes first on the link line), and being instrumented
// they give the fuzzer coverage inside the JSON and URL grammars as well as ours.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
