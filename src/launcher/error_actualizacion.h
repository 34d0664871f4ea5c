#pragma once

#include <stdexcept>

namespace telv {

// The update engine's one failure kind. Its message is a complete sentence for the user and is
// shown unchanged; a cause, when there is one, is chained to it (std::throw_with_nested).
class ErrorActualizacion : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace telv
