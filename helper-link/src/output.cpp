#include "helper_link/output.hpp"

namespace helper_link {

// Out of line so that the interface's type information lives in one object file.
OutputControls::~OutputControls() = default;
Output::~Output() = default;

}  // namespace helper_link
