// What stops a conversion, as one type through the product: each kind says
// the line the tools print for it, and only the tools print it.
#pragma once

#include <string>

namespace ulv {

class Failure {
  public:
    virtual ~Failure() = default;
    // The console line, as "Not a valid glTF file: ..." or "Exception thrown: ...".
    virtual std::string line() const = 0;
};

} // namespace ulv
