// The one family of errors raised inside the module. None of them ever leaves an engine entry
// point.
#pragma once

#include <stdexcept>

namespace kelvax {

class EModuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value that cannot become what was asked of it (null to an integer, a double out of range).
class EConvertError : public EModuleError {
public:
    using EModuleError::EModuleError;
};

// A position outside a collection.
class EListError : public EModuleError {
public:
    using EModuleError::EModuleError;
};

// The application object could not hand out or take an instance.
class EPHPError : public EModuleError {
public:
    using EModuleError::EModuleError;
};

// A processor fault raised inside a port library call.
class EPortFault : public EModuleError {
public:
    using EModuleError::EModuleError;
};

} // namespace kelvax
