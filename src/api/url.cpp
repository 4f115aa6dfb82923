#include "api/url.hpp"
// Implemented on the url branch.
